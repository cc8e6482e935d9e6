/*
 * Keeps a process-wide table of named texts and a second one of their parsed form tokens, both
 * behind one mutex and keyed by upper-case name. LoadFormResource fills the second table on first
 * use, and registering a name again drops its parsed entry.
 */
#include "platform/vcl/Resources.h"

#include <map>
#include <mutex>

#include "rtl/SysUtils.h"

namespace {

struct Registry {
  std::mutex mu;
  std::map<String, std::string_view> texts;  // upper-case names
  std::map<String, std::shared_ptr<const rtl::TFormTokens>> parsed;
};

Registry& R() {
  static Registry* r = new Registry;  // never destroyed: registrations may come late
  return *r;
}

}  // namespace

namespace vcl {

void RegisterResource(std::string_view Name, std::string_view Text) {
  std::lock_guard lk(R().mu);
  const String key = UpperCase(String(Name));
  R().texts[key] = Text;
  R().parsed.erase(key);
}

bool FindResource(std::string_view Name, std::string_view& Text) {
  std::lock_guard lk(R().mu);
  auto it = R().texts.find(UpperCase(String(Name)));
  if (it == R().texts.end())
    return false;
  Text = it->second;
  return true;
}

std::string_view LoadResource(std::string_view Name) {
  std::string_view text;
  if (!FindResource(Name, text))
    throw EResNotFound("Resource " + UpperCase(String(Name)) + " not found");
  return text;
}

std::shared_ptr<const rtl::TFormTokens> LoadFormResource(std::string_view Name) {
  const String key = UpperCase(String(Name));
  {
    // The lock ends with this block, because LoadResource takes the same mutex again and
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lk(R().mu);
    auto it = R().parsed.find(key);
    if (it != R().parsed.end())
      return it->second;
  }
  const std::string_view text = LoadResource(Name);
  // Parsed without the lock, so two threads may parse one text at the same time. emplace keeps the
  // first result, and both callers get usable tokens.
  auto tokens = std::make_shared<const rtl::TFormTokens>(rtl::ParseFormText(text));
  std::lock_guard lk(R().mu);
  auto it = R().texts.find(key);
  // Kept only while the text it came from is still the registered one.
  if (it != R().texts.end() && it->second.data() == text.data() && it->second.size() == text.size())
    R().parsed.emplace(key, tokens);
  return tokens;
}

}  // namespace vcl

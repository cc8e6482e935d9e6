#include "platform/vcl/Resources.h"

#include <map>
#include <mutex>

#include "rtl/SysUtils.h"

namespace {

struct Registry {
  std::mutex mu;
  std::map<String, std::string_view> texts;  // upper-case names
};

Registry& R() {
  static Registry* r = new Registry;  // never destroyed: registrations may come late
  return *r;
}

}  // namespace

namespace vcl {

void RegisterResource(std::string_view Name, std::string_view Text) {
  std::lock_guard lk(R().mu);
  R().texts[UpperCase(String(Name))] = Text;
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

}  // namespace vcl

// The object inspector against Qt's property system:
//  - designer_inspect ratio=<ours/qmetaproperty>: the inspector rows of 10
//    labels of a designed module, one label selected after the other (the
//    designer's selection makes the model rebuild its rows from the
//    registered property editors), each row's name and value text read,
//    against reading as many properties of 10 QLabels as text through
//    QMetaProperty (the name, the value read as a QVariant, then converted
//    to a string). Target <= 1.5.
#include <QApplication>
#include <QLabel>
#include <QMetaProperty>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace {

constexpr int kDsnBenchComponents = 10;

void DsnBenchEnsureGui() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Application()->Initialize();  // the class library's Qt application, once
}

// A designed module holding the labels, and the inspector over it.
struct DsnBenchOurs {
  Ref<TFormDesigner> designer;
  std::unique_ptr<TObjectInspectorModel> inspector;
  std::vector<TComponent*> labels;
  std::size_t bytes = 0;  // what was read, so that nothing is optimised away

  DsnBenchOurs() {
    RegisterClasses({&TDataModule::StaticClassInfo(), &TLabel::StaticClassInfo()});
    designer = Make<TFormDesigner>(TDataModule::StaticClassInfo());
    inspector = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(designer.get()), designer.get());
    for (int i = 0; i < kDsnBenchComponents; ++i) {
      TComponent* c = designer->CreateComponent(&TLabel::StaticClassInfo(), designer->GetRoot(), 8 * i, 8 * i, 0, 0);
      static_cast<TLabel*>(c)->SetCaption("Label caption " + std::to_string(i));
      labels.push_back(c);
    }
  }
  // The rows of each label; returns how many rows were read.
  int Inspect() {
    int rows = 0;
    for (TComponent* c : labels) {
      designer->SelectComponent(c);
      for (int r = 0; r < inspector->RowCount(); ++r) {
        bytes += inspector->RowName(r).size() + inspector->RowValue(r).size();
        ++rows;
      }
    }
    return rows;
  }
};

// As many properties of QLabels, read as text.
struct DsnBenchPeer {
  std::vector<std::unique_ptr<QLabel>> labels;
  int perLabel = 0;
  std::size_t bytes = 0;

  explicit DsnBenchPeer(int PerLabel) : perLabel(PerLabel) {
    for (int i = 0; i < kDsnBenchComponents; ++i) {
      labels.push_back(std::make_unique<QLabel>(QString("Label caption %1").arg(i)));
      labels.back()->setGeometry(8 * i, 8 * i, 65, 17);
    }
  }
  void Read() {
    for (const auto& l : labels) {
      const QMetaObject* mo = l->metaObject();
      const int count = mo->propertyCount();
      for (int i = 0; i < perLabel; ++i) {
        const QMetaProperty p = mo->property(i % count);
        const QString name = QString::fromLatin1(p.name());
        const QString value = p.read(l.get()).toString();
        bytes += static_cast<std::size_t>(name.size() + value.size());
      }
    }
  }
};

int DsnBenchRegister() {
  fvbench::Compare("designer_inspect", [] {
    DsnBenchEnsureGui();
    auto ours = std::make_shared<DsnBenchOurs>();
    const int rows = ours->Inspect();
    auto peer = std::make_shared<DsnBenchPeer>(rows / kDsnBenchComponents);
    return fvbench::Sides{[ours] { ours->Inspect(); }, [peer] { peer->Read(); }};
  });
  return 0;
}

const int kDsnBenchRegistered = DsnBenchRegister();

}  // namespace

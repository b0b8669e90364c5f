#pragma once
// What a test of the properties window needs around it: the engine's
// services behind the program-wide pointers, the English texts, message
// boxes that answer at once, and the window's hooks cleared afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStringList>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/uProperties.h"

namespace propstest {

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCommonTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language"), QStringLiteral("English"));
    Settings = TSettings{};
    AnalyseRunning = false;
    SetShowMessageHook([this](const QString& text, TMsgDlgType type, const TMsgDlgButtons&) {
      messages << text;
      types.push_back(type);
      return mrOK;
    });
  }
  void TearDown() override {
    SetShowMessageHook(nullptr);
    PropertiesHooks() = TPropertiesHooks{};
    AnalyseRunning = false;
  }

  int32_t AddDrive(const TDriveInfo& d) { return drives.Add(d); }
  PDriveInfo Drive(int32_t n) { return drives.Get(n); }

  // A window filled for the object, not shown.
  std::unique_ptr<TfProperties> Open(const TPropertiesInfo& info, bool canEdit = true) {
    auto w = std::make_unique<TfProperties>();
    w->SetPropertiesInfo(info);
    w->SetCanEdit(canEdit);
    w->FillProperties(false);
    return w;
  }
  static TPropertiesInfo ForDrive(PDriveInfo d) {
    TPropertiesInfo i;
    i.PropertiesObject = poDrive;
    i.DriveInfo = d;
    return i;
  }
  static bool Choose(QComboBox* box, qlonglong value) {
    const int i = box->findData(QVariant::fromValue<qlonglong>(value));
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
  }
  static std::vector<qlonglong> Values(const QComboBox* box) {
    std::vector<qlonglong> v;
    for (int i = 0; i < box->count(); ++i) v.push_back(box->itemData(i).toLongLong());
    return v;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TFiles& files = services.files();
  TGeneral& general = services.general();
  QStringList messages;
  std::vector<TMsgDlgType> types;
};

}  // namespace propstest

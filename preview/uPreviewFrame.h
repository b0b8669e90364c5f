#pragma once
// What every preview frame offers the host frame: show a delivered preview,
// the height of its own button bar, its language texts, the full-screen and
// button settings, and notifications of a changed bar height and of details
// that arrive later.
#include <QWidget>

#include <cstdint>
#include <functional>

#include "preview/uPreview.h"

class TPreviewFrame : public QWidget {
 public:
  explicit TPreviewFrame(QWidget* parent = nullptr) : QWidget(parent) {}
  // The record is valid only during the call; a frame copies what it keeps.
  virtual void Preview(int32_t AFileIndex, PPreviewData AData) = 0;
  virtual float GetButtonsHeight() const { return 0; }
  virtual void ChangeLanguage() {}
  virtual void SetFullScreen(bool AValue) { FFullScreen = AValue; }
  virtual void SetShowButtons(bool) {}

  std::function<void()> OnButtonsHeightChanged;
  TOnDetailsReceived OnDetailsReceived;

 protected:
  bool FFullScreen = false;
};

#pragma once
// The collapsible frame under the result page's preview: a thin strip button
// that folds the file details panel away and brings it back, the details of
// the file last reported kept while it is folded, and its height and state
// in [Result].
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/e_uTypes.h"

class QVBoxLayout;
class TSpeedButton;

// What the frame asks of the panel it holds. The panel shows a found file's
// details; it asks the frame where the file lies.
class TDetailsPanel : public QWidget {
 public:
  explicit TDetailsPanel(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void PreviewFile(int32_t fileIndex, const TDetails& details) = 0;
  virtual void ClearPreview() = 0;
  virtual void ChangeLanguage() = 0;
  std::function<std::string(int32_t fileIndex)> OnGetFileLocation;
};

// A panel that shows nothing and remembers what it was given (until the
// real panel is plugged in, and for the tests).
class TEmptyDetailsPanel : public TDetailsPanel {
 public:
  using TDetailsPanel::TDetailsPanel;
  void PreviewFile(int32_t fileIndex, const TDetails& details) override {
    shownFile = fileIndex;
    shownDetails = details;
    ++fills;
  }
  void ClearPreview() override {
    shownFile = -1;
    shownDetails.clear();
    ++clears;
  }
  void ChangeLanguage() override {}
  int32_t shownFile = -1;
  TDetails shownDetails;
  int fills = 0;
  int clears = 0;
};

class TfrmPreviewDetails;

// The preview's file details panel behind the frame's calls.
class TPreviewDetailsPanel : public TDetailsPanel {
 public:
  explicit TPreviewDetailsPanel(QWidget* parent = nullptr);
  void PreviewFile(int32_t fileIndex, const TDetails& details) override;
  void ClearPreview() override;
  void ChangeLanguage() override;
  TfrmPreviewDetails* Panel() const { return panel_; }

 private:
  TfrmPreviewDetails* panel_;
};

class TfrmDetails : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonHeight = 7;

  // The frame takes the panel; without one it makes an empty panel.
  explicit TfrmDetails(QWidget* parent = nullptr, TDetailsPanel* panel = nullptr);

  void ApplySettings(bool toForm);
  void PreviewFile(int32_t fileIndex, const TDetails& details);
  void ClearPreview();
  void ChangeLanguage();
  // The strip button: expands a collapsed panel, collapses an expanded one.
  void Toggle();
  bool Shown() const { return FShow; }
  // The frame's height; inside a splitter the splitter's share is set.
  void SetFrameHeight(double height);
  double FrameHeight() const;

  std::function<void(bool shown)> OnShown;
  std::function<std::string(int32_t fileIndex)> OnGetFileLocation;

  TSpeedButton* ShowButton() const { return btnShow_; }
  TDetailsPanel* Panel() const { return frmDetails_; }
  // "button_arrow_down" while expanded, "button_arrow_up" while collapsed.
  QString ButtonStyle() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetShown(bool show);

  TSpeedButton* btnShow_;
  TDetailsPanel* frmDetails_;
  bool FShow = true;
  // Set once the frame has been on screen: before that its splitter has
  // laid nothing out and the height it reports is no height the user chose.
  bool laidOut_ = false;
  double FHeight = 0;
  int32_t FFileIndex = -1;
  TDetails FDetails;
};

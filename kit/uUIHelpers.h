#pragma once
// Small routines every window uses: the one message dialog, the forced
// cursor, window bounds, the screen scale, sizing controls to their text,
// scaling pictures, the taskbar progress, folder choosers, the drive groups of
// a file view and the painting of group headers, usage bars and wrapped text.
// What Qt throws (memory running out) passes on to the event handler's edge,
// where the application tells the user.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct TDriveInfo;

class QComboBox;
class QFontMetricsF;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QPainter;
class QWidget;

// An engine string (UTF-8) as a Qt string.
inline QString Q(const std::string& s) { return QString::fromStdString(s); }
// A Qt string as an engine string (UTF-8).
inline std::string Utf8(const QString& s) { return s.toStdString(); }

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn { mbOK, mbCancel, mbHelp };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;
// Modal results.
constexpr int mrNone = 0;
constexpr int mrOK = 1;
constexpr int mrCancel = 2;

// A modal message; the pressed button's result, mrCancel when the dialog is
// closed without a button. mbHelp as default button preselects none.
int ShowMessage(const QString& message, TMsgDlgType type, const TMsgDlgButtons& buttons,
                TMsgDlgBtn defaultButton = mbHelp);
// Tests answer the dialogs themselves; an empty hook restores the real dialog.
using TShowMessageHook =
    std::function<int(const QString& message, TMsgDlgType type, const TMsgDlgButtons& buttons)>;
void SetShowMessageHook(TShowMessageHook hook);
// A warning with the common "continue?" question; true for OK.
bool ConfirmWarning(const QString& message);

// Widens a window (never past its screen) so that the frame shows its whole
// title; call it after the title is set.
void FitWidthToTitle(QWidget* window);
// The width the window needs to show the title whole (never past its screen).
int TitleFitWidth(const QWidget* window, const QString& title);

// The forced cursor: while it is not 0 it wins over every cursor a control
// asks for. -11 hourglass, -12 drag, -18 not allowed, 0 releases it.
void SetAppCursor(int cursor);
int GetAppCursor();

double GetScreenScale();

// Normal state, the bounds, then maximised when asked.
void SetFormBounds(QWidget* form, bool maximized, double left, double top, double width,
                   double height);
// maximized := the window is maximised; the bounds are copied only from a
// window in the normal state (a minimised or maximised one keeps the last).
void GetFormBounds(QWidget* form, double& left, double& top, bool& maximized, double& height,
                   double& width);

// The control's text measured with its font, plus twice the margin; 0 for
// nil or a control without text.
double GetTextWidth(QWidget* control, double margin);
double GetTextWidth(const QFontMetricsF& metrics, const QString& text, double margin);
// Width := the text width, or minWidth when that is above 0 and not below it.
void FitWidthToText(QWidget* control, double margin, double minWidth = 0);
// A label too narrow for its text shows the text as its hint.
void SetHintIfTruncated(QLabel* label, double margin);
// One width for all: the widest text, at least the first's current width when
// asked. A control with the dynamic property "anchorRight" keeps its right edge.
// Adds a dialog's foot to its column: a sunken rule, then a row 46 pixels
// high with 12-pixel side margins, which is returned for the buttons (its
// widget is their parent).
QHBoxLayout* AddDialogFoot(QWidget* dialog, QVBoxLayout* column);

void EqualizeWidths(const std::vector<QWidget*>& controls, bool includeFirstWidth, double margin);

// Scales a picture down in place to fit, keeping its aspect ratio.
void ScaleBitmapToFit(QImage& image, int maxWidth, int maxHeight);
// The size ScaleBitmapToFit gives (the same rule, without a picture).
QSize FitSize(int width, int height, int maxWidth, int maxHeight);

// The taskbar button's progress. The desktop learns of it through a small
// interface so that tests can watch it; the program installs the D-Bus one.
class TTaskbarProgress {
 public:
  virtual ~TTaskbarProgress() = default;
  virtual void SetVisible(bool visible) = 0;
  // completed of total (total is 1000).
  virtual void SetValue(int completed, int total) = 0;
};
void SetTaskbarProgress(std::unique_ptr<TTaskbarProgress> sink);
TTaskbarProgress* GetTaskbarProgress();
std::unique_ptr<TTaskbarProgress> CreateDBusTaskbarProgress();
// trunc(fraction x 1000), kept within 1..1000.
int TaskbarProgressUnits(double fraction);
void TaskbarProgressBegin();
void TaskbarProgressEnd();
void TaskbarProgressSet(double value);

// e_Message 10 with the characters a file name may not hold: the given
// ones (the target's own), the Windows set when none are given.
void ShowInvalidNameCharsMessage(const QString& refused = QString());
QString InvalidNameChars();
// Characters as the message lists them: one space between each.
QString NameCharsText(const QString& chars);

// A drive's caption with its device ("Disk 1 (96.0 MB) – loop3"): the device
// tells two cards of one label apart, and is the name the rest of the system
// shows. A caption that names its device already is left as it is.
QString DriveCaptionWithDevice(const TDriveInfo& d);
// Fills a chooser of the disk to search or to cut a partition from: every
// disk that is not hidden, in registry order, named with its device. A drive
// that lies on no disk (an image holding a bare volume) is a disk of its own
// and is offered as it is, never swapped for another disk. Gives the index
// of the wanted drive, else 0; -1 when the box stays empty.
int FillDiskChoice(QComboBox* box, int32_t wanted);

// The folder dialog; true when a folder was chosen (into path).
bool SelectFolder(const QString& caption, const QString& root, QString& path, bool allowNewFolder);
// Tests choose the folder themselves; an empty hook restores the dialog.
using TSelectFolderHook = std::function<bool(QString& path)>;
void SetSelectFolderHook(TSelectFolderHook hook);
// The restricted picker of custom folders: path is empty unless an acceptable
// folder (IsAcceptableFolder) was chosen; a refused one is told to the user.
void ChooseFolder(QString& path);

// The drive groups of a file view: the list groups 3, 1, 2, 4, 5, 6, 7, 8
// and the disk-map groups 1, 2, 7, 4, 8, each with its caption.
QString DriveGroupCaption(int id);
void FillDriveGroups(const std::function<void()>& deleteGroups,
                     const std::function<void(int id, const QString& caption)>& addGroup,
                     const std::function<void(int id, const QString& caption)>& addDiskGroup);

void DrawGroupHeader(QPainter& painter, const QRectF& rect, const QString& text,
                     const QColor& backColor);
bool GroupHeaderContainsPoint(const QFontMetricsF& metrics, const QRectF& rect,
                              const QPointF& point, const QString& text);
// freeFraction 0..1; red below 0.1 free, else blue. Returns the filled width.
double DrawUsageBar(QPainter& painter, const QRectF& rect, double freeFraction);

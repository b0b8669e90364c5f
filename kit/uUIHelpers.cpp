/*
 * Shared helpers for the program's windows: message and folder dialogs, window bounds, widths
 * measured from text, drive lists, taskbar progress and small painted parts. File-level variables
 * hold the forced cursor, the taskbar sink and two hooks that, once set, answer in place of a
 * dialog. The other messages shown here go through ShowMessage, so its hook also covers
 * ConfirmWarning, the invalid-name warning and the refusal in ChooseFolder. Dialogs and widgets
 * are Qt objects, so these functions belong on the GUI thread.
 */
#include "kit/uUIHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"

namespace {
TShowMessageHook g_messageHook;
TSelectFolderHook g_selectFolderHook;
// Zero means that no override cursor of ours is on Qt's stack; any other value means that exactly
// one is.
int g_forcedCursor = 0;
// May be null, and then the progress calls do nothing.
std::unique_ptr<TTaskbarProgress> g_taskbar;

QColor Argb(uint32_t v) { return QColor::fromRgba(v); }
}  // namespace

void SetShowMessageHook(TShowMessageHook hook) { g_messageHook = std::move(hook); }

bool ConfirmWarning(const QString& message) {
  // Appends the language file's own line to the message. Cancel and closing the box both count as
  // no.
  return ShowMessage(message + "\n" + TextOf("e_Message", 3), mtWarning, {mbOK, mbCancel}) == mrOK;
}

// What a window frame takes beside the title: its icon and three buttons.
constexpr int kTitleFrameRoom = 160;

int ShowMessage(const QString& message, TMsgDlgType type, const TMsgDlgButtons& buttons,
                TMsgDlgBtn defaultButton) {
  int result = mrCancel;
  // The hook is asked before any widget is built, and its answer is returned unchanged. It is not
  // told the default button.
  if (g_messageHook) return g_messageHook(message, type, buttons);
  QMessageBox box(QApplication::activeWindow());
  // The program's name alone: the desktop adds the display name to any
  // other title ("Quenmark — Quenmark 6.8").
  box.setWindowTitle(QString());
  box.setText(message);
  // A short message makes a narrow box whose title the window frame cuts;
  // the box is at least as wide as its title with room for the frame's
  // buttons.
  const QString title = QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Quenmark")
                                                                           : QApplication::applicationDisplayName();
  // The box sizes itself from its text label, so the label carries it, but
  // only for a text narrower than the title: the box measures a long text
  // by the label's minimum width before it decides to wrap, and a minimum
  // set here would make it keep the text on one line and cut it.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    // The title is measured in the box's font, and the frame's share is added to it.
    const int wanted = box.fontMetrics().horizontalAdvance(title) + kTitleFrameRoom;
    const QFontMetrics fm(label->font());
    // The huge rectangle keeps the text from wrapping, so the result is the width of its longest
    // line as the message itself breaks it.
    const int textWidth = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, message).width();
    if (textWidth < wanted) label->setMinimumWidth(wanted);
  }
  switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
  }
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  // Only OK and Cancel are built, each once; other kinds and repeats are passed over. The English
  // words step in when the language file has no text.
  for (TMsgDlgBtn b : buttons) {
    if (b == mbOK && !ok) {
      const QString t = TextOf("e_Controls", 0);
      ok = box.addButton(t.isEmpty() ? QStringLiteral("OK") : t, QMessageBox::AcceptRole);
    } else if (b == mbCancel && !cancel) {
      const QString t = TextOf("e_Controls", 1);
      cancel = box.addButton(t.isEmpty() ? QStringLiteral("Cancel") : t, QMessageBox::RejectRole);
    }
  }
  // A list with neither button would leave nothing to press, so OK is added.
  if (!ok && !cancel) ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  // A default that is neither button shown, such as the mbHelp passed by IsRunFromArchive, leaves
  // the choice to Qt.
  if (defaultButton == mbOK && ok) box.setDefaultButton(ok);
  if (defaultButton == mbCancel && cancel) box.setDefaultButton(cancel);
  // Without a cancel button the close box still answers, as Cancel.
  if (cancel) box.setEscapeButton(cancel);
  // Only a press of OK answers OK: the close box "clicks" the escape
  // button without a signal, and a box with OK alone must still give Cancel.
  bool okPressed = false;
  // The lambda holds a reference to a local variable, which is sound because box and variable both
  // live until this function returns.
  if (ok) QObject::connect(ok, &QPushButton::clicked, &box, [&okPressed] { okPressed = true; });
  box.exec();
  if (okPressed) result = mrOK;
  return result;
}

// Qt stacks override cursors, so the old one is popped before a new one is pushed. Going from -11
// to -12 leaves one entry, not two, and a single call with 0 restores the normal cursor.
void SetAppCursor(int cursor) {
  if (cursor == g_forcedCursor) return;
  if (g_forcedCursor != 0) QGuiApplication::restoreOverrideCursor();
  // Cleared before the switch because case 0 returns from inside it.
  g_forcedCursor = 0;
  Qt::CursorShape shape;
  switch (cursor) {
    case 0: return;
    case -11: shape = Qt::WaitCursor; break;
    case -12: shape = Qt::DragMoveCursor; break;
    case -18: shape = Qt::ForbiddenCursor; break;
    default: shape = Qt::ArrowCursor; break;
  }
  // The override cursor wins over every widget's own, which is what a
  // forced cursor is for.
  QGuiApplication::setOverrideCursor(QCursor(shape));
  // Keeps the requested number, even one that fell back to the arrow, so that repeating the
  // request is recognised as no change.
  g_forcedCursor = cursor;
}

int GetAppCursor() { return g_forcedCursor; }

int TitleFitWidth(const QWidget* window, const QString& title) {
  if (!window) return 0;
  // A window manager cuts a title that does not fit beside the frame's
  // icon and buttons, in the middle, however much screen is left. It draws
  // the title in its own font, bold and often larger than the window's:
  // measured bold, with a fifth more for the larger size.
  QFont bold = window->font();
  bold.setBold(true);
  const int text = QFontMetrics(bold).horizontalAdvance(title);
  // A title 400 wide asks for 400 + 80 + 160 = 640.
  const int wanted = text + text / 5 + kTitleFrameRoom;
  const QScreen* screen = window->screen();
  // Never wider than the usable part of the screen; without a screen the wish stands as it is.
  const int room = screen ? screen->availableGeometry().width() : wanted;
  return std::min(wanted, room);
}

// Only widens: a larger minimum or a larger current width is left alone. The title must be set
// before the call.
void FitWidthToTitle(QWidget* window) {
  if (!window) return;
  const int w = TitleFitWidth(window, window->windowTitle());
  if (window->minimumWidth() < w) window->setMinimumWidth(w);
  if (window->width() < w) window->resize(w, window->height());
}

double GetScreenScale() {
  if (auto* s = QGuiApplication::primaryScreen()) {
    const double r = s->devicePixelRatio();
    // A ratio that is not positive is passed over in favour of 1.0, so callers can divide by the
    // result.
    if (r > 0) return r;
  }
  return 1.0;
}

void SetFormBounds(QWidget* form, bool maximized, double left, double top, double width,
                   double height) {
  if (!form) return;
  // Position and size are applied in the normal state and maximising comes last, so that leaving
  // the maximised state brings the window back to these bounds.
  form->setWindowState(Qt::WindowNoState);
  form->move(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
  form->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  if (maximized) form->setWindowState(Qt::WindowMaximized);
}

// The maximised flag is reported for any window, but the four bounds are left untouched unless it
// is in its normal state, so the caller keeps its last normal ones. Mind the order of the
// parameters: height comes before width here, the reverse of SetFormBounds.
void GetFormBounds(QWidget* form, double& left, double& top, bool& maximized, double& height,
                   double& width) {
  if (!form) return;
  const Qt::WindowStates st = form->windowState();
  maximized = st.testFlag(Qt::WindowMaximized);
  if (st.testFlag(Qt::WindowMaximized) || st.testFlag(Qt::WindowMinimized) ||
      st.testFlag(Qt::WindowFullScreen))
    return;
  left = form->x();
  top = form->y();
  width = form->width();
  height = form->height();
}

namespace {
QString ControlText(QWidget* control) {
  // QAbstractButton covers push buttons, check boxes and radio buttons. A control of no listed
  // kind yields an empty text, so its measured width is the margins alone.
  if (auto* b = qobject_cast<QAbstractButton*>(control)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(control)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(control)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(control)) return g->title();
  return {};
}
// Check boxes and radio buttons draw their box before the text.
double Indicator(QWidget* control) {
  if (qobject_cast<QCheckBox*>(control) || control->inherits("QRadioButton"))
    return control->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control) +
           control->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control);
  return 0;
}
}  // namespace

double GetTextWidth(const QFontMetricsF& metrics, const QString& text, double margin) {
  // The margin is counted once on each side.
  return metrics.horizontalAdvance(text) + 2 * margin;
}

double GetTextWidth(QWidget* control, double margin) {
  if (!control) return 0;
  QString text = ControlText(control);
  text.remove('&');  // mnemonic markers are not drawn
  return GetTextWidth(QFontMetricsF(control->font()), text, margin) + Indicator(control);
}

void FitWidthToText(QWidget* control, double margin, double minWidth) {
  if (!control) return;
  const double w = GetTextWidth(control, margin);
  // A minWidth of zero or less means no minimum. The result is rounded up, since cutting 80.2 to
  // 80 could clip the last letter.
  const double target = (minWidth > 0 && minWidth >= w) ? minWidth : w;
  control->resize(static_cast<int>(std::ceil(target)), control->height());
}

// The hint is also removed when the text fits, so the function can be called again after each
// resize or change of text.
void SetHintIfTruncated(QLabel* label, double margin) {
  if (!label) return;
  if (label->width() < GetTextWidth(label, margin)) label->setToolTip(label->text());
  else label->setToolTip(QString());
}

void EqualizeWidths(const std::vector<QWidget*>& controls, bool includeFirstWidth, double margin) {
  if (controls.empty()) return;
  double w = 0;
  for (QWidget* c : controls)
    if (c) w = std::max(w, GetTextWidth(c, margin));
  // Counts the first control's present width as well, so the group does not become narrower than
  // that control is now.
  if (includeFirstWidth && controls.front()) w = std::max<double>(w, controls.front()->width());
  const int width = static_cast<int>(std::ceil(w));
  for (QWidget* c : controls) {
    if (!c) continue;
    // Controls with the dynamic property "anchorRight" keep their right edge: one at x 100 with
    // width 50 that grows to 80 moves to x 70. The others keep their left edge.
    if (c->property("anchorRight").toBool()) {
      const int right = c->x() + c->width();
      c->setGeometry(right - width, c->y(), width, c->height());
    } else {
      c->resize(width, c->height());
    }
  }
}

// Shrinks in proportion and never enlarges. 400 x 200 into 100 x 100 gives ratios of 4 and 2, so
// the width decides and the result is 100 x 50. If a size or limit is not positive, the given size
// is returned unchanged.
QSize FitSize(int width, int height, int maxWidth, int maxHeight) {
  QSize out(width, height);
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return out;
  const double w = width, h = height;
  if (w / maxWidth > h / maxHeight) {
    if (maxWidth < width) out = QSize(maxWidth, static_cast<int>(std::lround(maxWidth * h / w)));
  } else if (maxHeight < height) {
    out = QSize(static_cast<int>(std::lround(maxHeight * w / h)), maxHeight);
  }
  // Rounding can bring the short side of a very flat picture to 0: 1000 x 2 into 100 x 100 gives a
  // height of 0.2, which is raised to 1.
  return out.expandedTo(QSize(1, 1));
}

void ScaleBitmapToFit(QImage& image, int maxWidth, int maxHeight) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
  const QSize s = FitSize(image.width(), image.height(), maxWidth, maxHeight);
  if (s == image.size()) return;
  // FitSize has already settled the proportions, so the scaling must take its size exactly.
  image = image.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Takes ownership and destroys the former sink, so a pointer obtained from GetTaskbarProgress is
// good only until the next call of this function.
void SetTaskbarProgress(std::unique_ptr<TTaskbarProgress> sink) { g_taskbar = std::move(sink); }
TTaskbarProgress* GetTaskbarProgress() { return g_taskbar.get(); }

int TaskbarProgressUnits(double fraction) {
  // NaN is the one value unequal to itself. It has to be caught before the cast, as it would pass
  // both range checks below.
  if (!(fraction == fraction)) return 1;  // NaN
  // The limits are applied while the number is still a double, so a huge fraction cannot overflow
  // the cast. 0.25 gives 250, and 0 gives 1, the smallest value sent.
  const double n = std::trunc(fraction * 1000);
  if (n < 1) return 1;
  if (n > 1000) return 1000;
  return static_cast<int>(n);
}

void TaskbarProgressBegin() {
  if (!g_taskbar) return;
  g_taskbar->SetVisible(true);
  // TaskbarProgressEnd only hides the bar, so the value left by the previous run is reset here.
  g_taskbar->SetValue(TaskbarProgressUnits(0), 1000);
}

void TaskbarProgressEnd() {
  if (g_taskbar) g_taskbar->SetVisible(false);
}

void TaskbarProgressSet(double value) {
  if (g_taskbar) g_taskbar->SetValue(TaskbarProgressUnits(value), 1000);
}

// "Backup" on /dev/sdb becomes "Backup – sdb", while "Data (sdb1)" on /dev/sdb1 stays as it is.
// Without the registry, or with a path outside /dev/, the caption is returned alone.
QString DriveCaptionWithDevice(const TDriveInfo& d) {
  const QString caption = QString::fromStdString(d.Caption);
  const QString path = General ? QString::fromStdString(General->DeviceMap.PathOf(d.Drive)) : QString();
  const QString device = path.startsWith(QStringLiteral("/dev/")) ? QFileInfo(path).fileName() : QString();
  // A volume named by its own device already says it ("loop0", not
  // "loop0 – loop0").
  if (device.isEmpty() || caption == device || caption.endsWith(QStringLiteral(" (") + device + QLatin1Char(')')))
    return caption;
  return caption + QStringLiteral(" \u2013 ") + device;
}

// Returns the row to select and leaves selecting it to the caller; -1 means an empty list. The box
// must not be null.
int FillDiskChoice(QComboBox* box, int32_t wanted) {
  box->clear();
  if (!Drives) return -1;
  int select = -1;
  for (int32_t n = 0; n < Drives->Count(); ++n) {
    if (!Drives->IsPhysical(n) || Drives->IsHidden(n)) continue;
    if (n == wanted) select = box->count();
    // The drive number travels as item data because skipped drives make rows and numbers differ:
    // with drives 0 and 2 listed, drive 2 sits in row 1.
    box->addItem(DriveCaptionWithDevice(*Drives->Get(n)), n);
  }
  // A wanted drive that the loop skipped, being hidden or not physical, is still appended as long
  // as its number is valid. With an invalid number the first row is chosen.
  if (select < 0 && !Drives->IsWrongNumber(wanted)) {
    select = box->count();
    box->addItem(DriveCaptionWithDevice(*Drives->Get(wanted)), wanted);
  }
  return box->count() == 0 ? -1 : std::max(select, 0);
}

QString InvalidNameChars() { return QStringLiteral("\\ / : * ? \" < > |"); }

// Puts a blank between the characters, giving the same form as InvalidNameChars, so either text
// fits the same message.
QString NameCharsText(const QString& chars) {
  QStringList each;
  for (const QChar c : chars) each << QString(c);
  return each.join(QLatin1Char(' '));
}

void ShowInvalidNameCharsMessage(const QString& refused) {
  const QString chars = refused.isEmpty() ? InvalidNameChars() : NameCharsText(refused);
  ShowMessage(FormatText(TextOf("e_Message", 10), {chars}), mtWarning, {mbOK});
}

void SetSelectFolderHook(TSelectFolderHook hook) { g_selectFolderHook = std::move(hook); }

bool SelectFolder(const QString& caption, const QString& root, QString& path,
                  bool allowNewFolder) {
  // The hook receives the path only and decides both the path and the result.
  if (g_selectFolderHook) return g_selectFolderHook(path);
  QFileDialog dlg(QApplication::activeWindow(), caption);
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  // The native dialogs always offer a new folder; ours can hide it.
  dlg.setOption(QFileDialog::DontUseNativeDialog, !allowNewFolder);
  if (!allowNewFolder) dlg.setOption(QFileDialog::ReadOnly, true);
  QString start = path;
  // Starts in the given path if it is an existing folder, otherwise in root; if that is no folder
  // either, the dialog picks its own start. The path changes only when a folder is accepted.
  if (start.isEmpty() || !QFileInfo(start).isDir()) start = root;
  if (!start.isEmpty() && QFileInfo(start).isDir()) dlg.setDirectory(start);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  path = dlg.selectedFiles().first();
  return true;
}

void ChooseFolder(QString& path) {
  // Cleared first, so cancelling and refusal both leave it empty, and that is how a caller sees
  // that nothing was chosen.
  path.clear();
  QString chosen;
  if (!SelectFolder(QString(), QString(), chosen, false)) return;
  // The top of a drive is analysed as the drive, and a network or optical
  // drive not at all: the user who chose one learns why nothing was added.
  if (!IsAcceptableFolder(chosen)) {
    ShowMessage(FormatText(TextOf("e_Message", 22), {chosen}), mtWarning, {mbOK});
    return;
  }
  path = chosen;
}

// The numbers identify groups and do not follow the order of the texts in the language file. An
// unknown one gets an empty caption.
QString DriveGroupCaption(int id) {
  switch (id) {
    case 3: return TextOf("e_General", 10);
    case 1: return TextOf("e_Raid", 0);
    case 2: return TextOf("e_Raid", 1);
    case 4: return TextOf("e_Drives", 0);
    case 5: return TextOf("e_Drives", 4);
    case 6: return TextOf("e_Drives", 2);
    case 7: return TextOf("e_Drives", 1);
    case 8: return TextOf("e_Drives", 3);
    default: return {};
  }
}

void FillDriveGroups(const std::function<void()>& deleteGroups,
                     const std::function<void(int, const QString&)>& addGroup,
                     const std::function<void(int, const QString&)>& addDiskGroup) {
  // Old groups go before new ones arrive. Each of the three callbacks may be empty, and its step
  // is then left out.
  if (deleteGroups) deleteGroups();
  if (addGroup)
    for (int id : {3, 1, 2, 4, 5, 6, 7, 8}) addGroup(id, DriveGroupCaption(id));
  if (addDiskGroup)
    for (int id : {1, 2, 7, 4, 8}) addDiskGroup(id, DriveGroupCaption(id));
}

void DrawGroupHeader(QPainter& painter, const QRectF& rect, const QString& text,
                     const QColor& backColor) {
  painter.save();
  painter.fillRect(rect, backColor);
  // The band is the lowest 32 units, inset by 7 at each side. In a rectangle from 0 to 40 it spans
  // 8 to 40, the line lies at 35 and the caption takes 12 to 32.
  QRectF band(rect.left() + 7, rect.bottom() - 32, rect.width() - 14, 32);
  const QColor accent = Argb(0xFF1E3287);
  painter.fillRect(QRectF(band.left(), rect.bottom() - 5, band.width(), 1), accent);
  QRectF caption = band.adjusted(0, 4, 0, -8);
  painter.setPen(accent);
  QFont f = painter.font();
  f.setBold(false);
  f.setItalic(false);
  painter.setFont(f);
  painter.setOpacity(1.0);
  painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter.restore();
}

bool GroupHeaderContainsPoint(const QFontMetricsF& metrics, const QRectF& rect,
                              const QPointF& point, const QString& text) {
  // The 7 is the left inset DrawGroupHeader uses, and the two must change together. The metrics
  // should be those of the painted font, neither bold nor italic. The full height counts, but not
  // the space to the right of the text.
  const QRectF hit(rect.left(), rect.top(), 7 + metrics.horizontalAdvance(text), rect.height());
  return hit.contains(point);
}

double DrawUsageBar(QPainter& painter, const QRectF& rect, double freeFraction) {
  QRectF r = rect;
  // Brings the bar to a height of 14 around the same centre: a height of 10 grows by 2 above and
  // below, and one of 20 shrinks by 3.
  const double grow = (14 - r.height()) / 2;
  r.adjust(0, -grow, 0, grow);
  painter.fillRect(r, Argb(0xFFBCBCBC));
  double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  if (scale <= 0) scale = 1.0;
  // One device pixel in logical units, 0.5 at a scale of 2, so the grey border stays a single
  // pixel wide on dense screens.
  const double px = 1.0 / scale;
  r.adjust(px, px, -px, -px);
  painter.fillRect(r, Argb(0xFFE6E6E6));
  double used = 1 - freeFraction;
  if (used < 0) used = 0;
  if (used > 1) used = 1;
  // At scale 1 a bar 100 wide has 98 inside its border; with a quarter free, 73.5 rounds to 74.
  // This width is also the return value.
  const double width = std::round(r.width() * used);
  if (width >= 0) {
    // Turns red below a tenth free. The colour goes by the fraction as given, not the limited one,
    // so a negative value is red too.
    const QColor c = freeFraction < 0.1 ? Argb(0xFFDA2626) : Argb(0xFF26A0DA);
    painter.fillRect(QRectF(r.left(), r.top(), width, r.height()), c);
  }
  return width;
}

// Appends a line and a fixed-height strip to the column, so it is called after the dialog's
// content has been added. The row comes back empty for the caller's buttons, and the dialog owns
// the new widgets.
QHBoxLayout* AddDialogFoot(QWidget* dialog, QVBoxLayout* column) {
  auto* line = new QFrame(dialog);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  column->addWidget(line);
  auto* foot = new QWidget(dialog);
  foot->setFixedHeight(46);
  auto* row = new QHBoxLayout(foot);
  row->setContentsMargins(12, 0, 12, 0);
  column->addWidget(foot);
  return row;
}

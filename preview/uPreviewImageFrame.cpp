/*
 * Shows a decoded picture fitted into laMain, with buttons that turn or mirror it through short
 * animations. Every successful preview call sets FPicture and calls Fit, which computes FDisplay;
 * PaintMain draws the picture at that size, turned by FAngle. StartAnimation keeps the full
 * picture in FAnimBitmap and may put a smaller copy in FPicture, OnAnimValue changes FAngle or
 * FDisplay at each tick, and OnAnimFinished applies the result to the full picture and fits it
 * again. FAnimProcessing spans the whole run, both halves of a flip included, and refuses another
 * start meanwhile.
 */
#include "preview/uPreviewImageFrame.h"
#include "preview/uPreviewHex.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewImage.h"
#include "kit/uLanguage.h"

namespace {

// Pictures of at least this many pixels are reduced before they move.
constexpr int64_t kReducePixels = 360000;
constexpr double kReduceFactor = 0.85;

enum TGlyph { gFirstCluster, gRotateLeft, gRotate180, gRotateRight, gFlipHorz, gFlipVert };

// The button pictures are the program's own, drawn at two scales so that
// they stay sharp on a scaled screen.
QImage DrawGlyph(TGlyph g, int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  const QColor ink(0x40, 0x40, 0x40);
  QPen pen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // Angles follow Qt's arcs: degrees from three o'clock, a positive span running
  // counter-clockwise. For gRotateLeft the arc starts at -60 and spans 270, so the head sits at
  // 210 degrees, at the lower left, pointing down and to the right.
  const auto arrowArc = [&](double startDeg, double spanDeg) {
    // An arc around the centre with an arrow head at its end.
    const QRectF r(5, 5, 14, 14);
    QPainterPath path;
    path.arcMoveTo(r, startDeg);
    path.arcTo(r, startDeg, spanDeg);
    p.drawPath(path);
    const QPointF end = path.currentPosition();
    const double a = qDegreesToRadians(startDeg + spanDeg);
    // The tangent of the arc at its end, in the direction of travel (y grows downwards).
    const double dir = spanDeg > 0 ? 1 : -1;
    const QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);
    // n is square to t, so the head is a triangle with its tip 3.5 units past the arc's end and
    // its 6-unit base 1.5 units behind it.
    const QPointF n(-t.y(), t.x());
    // Set only after the path is drawn, or the arc itself would be filled.
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({end + t * 3.5, end - t * 1.5 + n * 3.0, end - t * 1.5 - n * 3.0}));
  };
  switch (g) {
    case gRotateLeft: arrowArc(-60, 270); break;
    case gRotateRight: arrowArc(240, -270); break;
    case gRotate180: arrowArc(0, 180); break;
    case gFlipHorz:
    case gFlipVert: {
      // The vertical flip is the horizontal one turned by 90 degrees about the grid's centre;
      // without the two shifts it would turn about the corner and leave the image.
      if (g == gFlipVert) {
        p.translate(12, 12);
        p.rotate(90);
        p.translate(-12, -12);
      }
      p.setPen(QPen(ink, 1.2, Qt::DashLine));
      p.drawLine(QPointF(12, 3), QPointF(12, 21));
      p.setPen(pen);
      p.setBrush(ink);
      p.drawPolygon(QPolygonF({QPointF(10, 6), QPointF(10, 18), QPointF(3, 18)}));
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(QPolygonF({QPointF(14, 6), QPointF(14, 18), QPointF(21, 18)}));
      break;
    }
    case gFirstCluster:
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          p.setBrush(x == 0 && y == 0 ? QBrush(QColor(0x26, 0xA0, 0xDA)) : QBrush(Qt::NoBrush));
          p.drawRect(QRectF(4 + x * 6, 4 + y * 6, 4.5, 4.5));
        }
      break;
  }
  return img;
}

QAction* MakeAction(QObject* owner, TGlyph glyph, const QString& text) {
  QIcon icon;
  for (int size : {24, 48}) icon.addPixmap(QPixmap::fromImage(DrawGlyph(glyph, size)));
  auto* a = new QAction(icon, text, owner);
  a->setToolTip(text);
  return a;
}

}  // namespace

TfrmPreviewImage::TfrmPreviewImage(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  laMain = new QWidget(this);
  laMain->installEventFilter(this);
  outer->addWidget(laMain, 1);

  laButtons = new QFrame(this);
  laButtons->setObjectName(QStringLiteral("laButtons"));
  laButtons->setFixedHeight(kPreviewBarHeight);
  laButtons->setStyleSheet(QStringLiteral(
      "#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  laButtonsLayout = new QHBoxLayout(laButtons);
  laButtonsLayout->setContentsMargins(4, 4, 4, 4);
  laButtonsLayout->setSpacing(2);
  outer->addWidget(laButtons);

  actFirstCluster = MakeAction(this, gFirstCluster, QStringLiteral("Choose the first cluster"));
  actRotateLeft = MakeAction(this, gRotateLeft, QStringLiteral("Rotate left"));
  actRotate180 = MakeAction(this, gRotate180, QStringLiteral("Rotate 180°"));
  actRotateRight = MakeAction(this, gRotateRight, QStringLiteral("Rotate right"));
  actFlipHorz = MakeAction(this, gFlipHorz, QStringLiteral("Flip horizontally"));
  actFlipVert = MakeAction(this, gFlipVert, QStringLiteral("Flip vertically"));
  QObject::connect(actFirstCluster, &QAction::triggered, this, [this] {
    if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
  });
  // Hidden before the loop makes the buttons, so its button starts hidden too; Preview shows it
  // for files that CanChangeFirstCluster accepts.
  actFirstCluster->setVisible(false);

  // Buttons left to right; a wider gap after the first-cluster button and
  // after the turns.
  const QList<QAction*> order = {actFirstCluster, actRotateLeft, actRotate180, actRotateRight,
                                 actFlipHorz, actFlipVert};
  for (QAction* a : order) {
    auto* b = new QToolButton(laButtons);
    b->setDefaultAction(a);
    b->setFixedSize(24, 24);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIconSize(QSize(20, 20));
    if (a == actFirstCluster) btnFirstCluster = b;
    // A tool button does not follow its action's visibility by itself.
    b->setVisible(a->isVisible());
    QObject::connect(a, &QAction::changed, b, [a, b] { b->setVisible(a->isVisible()); });
    laButtonsLayout->addWidget(b);
    if (a == actFirstCluster || a == actRotateRight) laButtonsLayout->addSpacing(16);
  }
  laButtonsLayout->addStretch(1);

  FAnim = new QVariantAnimation(this);
  QObject::connect(FAnim, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& v) { OnAnimValue(v.toDouble()); });
  QObject::connect(FAnim, &QVariantAnimation::finished, this, [this] { OnAnimFinished(); });

  SetButtons(actRotateLeft, actRotate180, actRotateRight, actFlipHorz, actFlipVert);
}

// FAnim is a child object, deleted only after this class's own members are gone; once stopped it
// sends them no more values.
TfrmPreviewImage::~TfrmPreviewImage() { FAnim->stop(); }

// Binds the turns and flips to the given actions in place of those bound before; the constructor
// binds the frame's own. A null action leaves its movement without a trigger. FActionLinks holds
// only these connections, so the first-cluster action is not touched by a new binding.
void TfrmPreviewImage::SetButtons(QAction* ARotateLeft, QAction* ARotate180, QAction* ARotateRight,
                                  QAction* AFlipHorz, QAction* AFlipVert) {
  for (const auto& c : FActionLinks) QObject::disconnect(c);
  FActionLinks.clear();
  const std::pair<QAction*, TAnimationType> links[] = {{ARotateLeft, atRotateLeft},
                                                       {ARotate180, atRotate180},
                                                       {ARotateRight, atRotateRight},
                                                       {AFlipHorz, atFlipHorz},
                                                       {AFlipVert, atFlipVert}};
  for (const auto& l : links) {
    if (!l.first) continue;
    const TAnimationType t = l.second;
    FActionLinks << QObject::connect(l.first, &QAction::triggered, this, [this, t] { StartAnimation(t); });
  }
}

void TfrmPreviewImage::SetMargins(const QMargins& AMargins) { laMain->setContentsMargins(AMargins); }

void TfrmPreviewImage::ChangeLanguage() {
  const auto set = [](QAction* a, const QString& t) {
    if (t.isEmpty()) return;
    a->setText(t);
    a->setToolTip(t);
  };
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  set(actRotateLeft, TextOf("s_PreviewMain", 0));
  set(actRotate180, TextOf("s_PreviewMain", 1));
  set(actRotateRight, TextOf("s_PreviewMain", 2));
  set(actFlipHorz, TextOf("s_PreviewMain", 62));
  set(actFlipVert, TextOf("s_PreviewMain", 63));
}

float TfrmPreviewImage::GetButtonsHeight() const {
  // isVisibleTo ignores whether the frame itself is on screen yet, so the height is right before
  // the first show.
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewImage::SetFullScreen(bool AValue) {
  FFullScreen = AValue;
  LayoutButtons();
}

// Looks at the first item before changing anything, so repeated calls do not pile up stretches.
// The row ends in a stretch of 1, and an equal one in front centres the buttons. takeAt only
// removes the item from the layout, hence the delete.
void TfrmPreviewImage::LayoutButtons() {
  // Centred in full screen, else at the left.
  QLayoutItem* first = laButtonsLayout->itemAt(0);
  const bool hasLead = first && first->spacerItem() && first->spacerItem()->expandingDirections();
  if (FFullScreen && !hasLead) laButtonsLayout->insertStretch(0, 1);
  if (!FFullScreen && hasLead) delete laButtonsLayout->takeAt(0);
}

void TfrmPreviewImage::SetShowButtons(bool AValue) { laButtons->setVisible(AValue); }

void TfrmPreviewImage::Preview(int32_t AFileIndex, PPreviewData AData) {
  Preview(AFileIndex, AData ? AData->Bitmap : QImage());
}

void TfrmPreviewImage::Preview(int32_t AFileIndex, const QImage& ABitmap) {
  FFileIndex = AFileIndex;
  actFirstCluster->setVisible(CanChangeFirstCluster(AFileIndex));
  // stop() does not emit finished, so OnAnimFinished will not run. The flags and the saved copy
  // are reset here instead, or an animation cut short would keep later ones from starting.
  if (FAnim->state() != QAbstractAnimation::Stopped) FAnim->stop();
  FAnimProcessing = false;
  FSecondHalf = false;
  FAnimType = atNone;
  FAnimBitmap = QImage();
  FAngle = 0;
  FPicture = ABitmap;
  Fit();
}

// Decodes at once, in the calling thread, through the TPreviewImage reader. It asks only for
// ptPreview, so no details are made and nothing is scaled to a thumbnail. AKey is passed as the
// extension, which decides between LibRaw and Qt. FFileIndex is kept, so the first-cluster button
// still belongs to the file PreviewFile set.
bool TfrmPreviewImage::PreviewBytes(const std::vector<uint8_t>& ABytes, const std::string& AKey) {
  FPicture = QImage();
  TPreviewData got;
  got.Data = ABytes;
  TPreviewImage reader;
  if (!reader.GetData(AKey, got, {ptPreview}, nullptr)) {
    update();
    return false;
  }
  Preview(FFileIndex, got.Bitmap);
  return true;
}

bool TfrmPreviewImage::PreviewFile(int32_t AFileIndex) {
  TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  if (!f || !General) return false;
  FFileIndex = AFileIndex;
  std::vector<uint8_t> bytes;
  // The image kind's own limit: a picture file is never loaded past it.
  const int64_t size = std::min<int64_t>(f->FileInfo.aSize, 64LL * 1024 * 1024);
  General->GetFileData(bytes, *f, 0, size, -1);
  return PreviewBytes(bytes, PreviewKey(f->FileInfo.strName));
}

// Scales w by h down to laMain's contents rectangle in proportion; the side with less room
// decides. In an area of 400 by 300, a picture of 800 by 400 has ratios 0.5 and 0.75, so the width
// decides and it becomes 400 by 200, while one of 100 by 50 keeps its size. An empty picture or
// area gives an invalid size, for which PaintMain draws nothing.
QSizeF TfrmPreviewImage::FittedSize(double w, double h) const {
  const QRect area = laMain->contentsRect();
  const double W = area.width(), H = area.height();
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  // Never larger than the picture's own pixels.
  if (W / w > H / h) {
    const double height = std::min(h, H);
    return {height * w / h, height};
  }
  const double width = std::min(w, W);
  return {width, width * h / w};
}

void TfrmPreviewImage::Fit() {
  FDisplay = FPicture.isNull() ? QSizeF() : FittedSize(FPicture.width(), FPicture.height());
  laMain->update();
}

bool TfrmPreviewImage::eventFilter(QObject* o, QEvent* e) {
  if (o == laMain) {
    if (e->type() == QEvent::Paint) {
      PaintMain();
      // The event is used up here, so laMain's own paint handler does not run.
      return true;
    }
    if (e->type() == QEvent::Resize && FAnim->state() == QAbstractAnimation::Stopped && !FPicture.isNull()) {
      // The animation's end refits; a resize during one leaves the size alone.
      if (!FAnimProcessing && !FSecondHalf) Fit();
    }
  }
  return TPreviewFrame::eventFilter(o, e);
}

void TfrmPreviewImage::PaintMain() {
  if (FPicture.isNull() || FDisplay.isEmpty()) return;
  QPainter p(laMain);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area = laMain->contentsRect();
  // With the origin in the middle and the target centred on it, turning and squeezing both happen
  // around the picture's centre.
  p.translate(area.center());
  p.rotate(FAngle);
  const QRectF target(-FDisplay.width() / 2, -FDisplay.height() / 2, FDisplay.width(), FDisplay.height());
  p.drawImage(target, FPicture);
}

bool TfrmPreviewImage::Animating() const {
  return FAnim->state() != QAbstractAnimation::Stopped;
}

void TfrmPreviewImage::StartAnimation(TAnimationType AType) {
  try {
    // FAnimProcessing covers what the running state misses: the time before start() is reached and
    // the gap between the two halves of a flip.
    if (FAnimProcessing || Animating() || FPicture.isNull() || FDisplay.isEmpty()) return;
    FAnimType = AType;
    FAnimProcessing = true;
    FSecondHalf = false;
    FAnimBitmap = FPicture;
    // A large picture moves as a smaller copy; the full one returns at the end.
    const int64_t pixels = static_cast<int64_t>(FPicture.width()) * FPicture.height();
    if (pixels >= kReducePixels) {
      // s is the scale on screen, and the copy gets 0.85 of that. A picture of 4000 by 3000 shown
      // at 1000 by 750 has s = 0.25 and f = 0.2125, so it moves as 850 by 637. A picture shown at
      // its own size has s = 1 and is not reduced.
      const double s = std::min(FDisplay.width() / FPicture.width(), FDisplay.height() / FPicture.height());
      const double f = kReduceFactor * s;
      if (f < kReduceFactor) {
        const int w = std::max(1, static_cast<int>(std::trunc(FPicture.width() * f)));
        const int h = std::max(1, static_cast<int>(std::trunc(FPicture.height() * f)));
        FPicture = FPicture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      }
    }
    FAnim->setStartValue(0.0);
    switch (AType) {
      case atRotateLeft:
      case atRotateRight: {
        FAnimStart = FDisplay;
        // The turned picture's fitted size: its width and height swap.
        FAnimStop = FittedSize(FAnimBitmap.height(), FAnimBitmap.width());
        FAnimStopValue = AType == atRotateLeft ? -90.0 : 90.0;
        FAnim->setDuration(200);
        FAnim->setEasingCurve(QEasingCurve::InOutQuad);
        break;
      }
      case atRotate180:
        // A half turn keeps width and height, so only the angle changes and FAnimStart and
        // FAnimStop are not used.
        FAnimStopValue = 180.0;
        FAnim->setDuration(300);
        FAnim->setEasingCurve(QEasingCurve::InOutQuad);
        break;
      case atFlipHorz:
      case atFlipVert:
        FAnimStop = FDisplay;
        FAnimStart = FDisplay;
        FAnimStopValue = 1.0;  // squeezed from full size to nothing
        FAnim->setDuration(150);
        FAnim->setEasingCurve(QEasingCurve::InQuart);
        break;
      default:
        FAnimProcessing = false;
        return;
    }
    FAnim->setEndValue(FAnimStopValue);
    ApplicationProcessMessages(true);
    FAnim->start();
  } catch (const std::exception&) {
    // The flag is cleared when an animation ends; one that never started
    // must not keep every later one waiting. The edge reports the rest.
    FAnimProcessing = false;
    throw;
  }
}

void TfrmPreviewImage::OnAnimValue(double v) {
  switch (FAnimType) {
    case atRotateLeft:
    case atRotateRight: {
      FAngle = v;
      // The drawing turns, so at the end its width lies vertically.
      const double f = FAnimStopValue != 0 ? v / FAnimStopValue : 1.0;
      // In an area of 400 by 300, a picture of 800 by 400 starts at 400 by 200 and has FAnimStop
      // 150 by 300. FDisplay therefore ends at 300 by 150, which turned by 90 degrees covers 150
      // by 300, the size Fit gives afterwards, so the picture does not jump at the end.
      FDisplay = QSizeF(FAnimStart.width() + (FAnimStop.height() - FAnimStart.width()) * f,
                        FAnimStart.height() + (FAnimStop.width() - FAnimStart.height()) * f);
      break;
    }
    case atRotate180:
      FAngle = v;
      break;
    case atFlipHorz: {
      // v runs from 0 to 1 in both halves. At v = 0.25 the first half shows three quarters of the
      // full width, the second half one quarter.
      const double k = FSecondHalf ? v : 1.0 - v;
      FDisplay.setWidth(std::max(0.0, FAnimStop.width() * k));
      break;
    }
    case atFlipVert: {
      const double k = FSecondHalf ? v : 1.0 - v;
      FDisplay.setHeight(std::max(0.0, FAnimStop.height() * k));
      break;
    }
    default:
      break;
  }
  laMain->update();
}

void TfrmPreviewImage::OnAnimFinished() {
  try {
    switch (FAnimType) {
      case atRotateLeft:
      case atRotateRight:
      case atRotate180: {
        FAnimProcessing = false;
        // The turn is applied to FAnimBitmap, the full picture, and not to the possibly reduced
        // FPicture, so repeated turns do not lose detail. FAngle goes back to 0 with it, because
        // the pixels now hold the turn.
        QTransform t;
        t.rotate(FAnimType == atRotateLeft ? -90 : FAnimType == atRotateRight ? 90 : 180);
        FPicture = FAnimBitmap.transformed(t);
        FAnimBitmap = QImage();
        FAngle = 0;
        FAnimType = atNone;
        Fit();
        break;
      }
      case atFlipHorz:
      case atFlipVert: {
        const bool horz = FAnimType == atFlipHorz;
        if (!FSecondHalf) {
          // Squeezed to nothing: mirror, then open again. New animations
          // stay refused until the full-quality copy is back.
          FAnimBitmap = FAnimBitmap.mirrored(horz, !horz);
          // Both copies are mirrored: FPicture is what the second half shows, FAnimBitmap is what
          // replaces it at the end.
          FPicture = FPicture.mirrored(horz, !horz);
          FSecondHalf = true;
          FAnim->setEasingCurve(QEasingCurve::OutQuart);
          // Runs over the same values and duration again; OnAnimValue tells the halves apart by
          // FSecondHalf, which therefore has to be set before this start.
          FAnim->start();
        } else {
          FSecondHalf = false;
          FAnimProcessing = false;
          FPicture = FAnimBitmap;
          FAnimBitmap = QImage();
          FAnimType = atNone;
          Fit();
        }
        break;
      }
      default:
        FAnimProcessing = false;
        break;
    }
  } catch (const std::exception&) {
    // The flag is cleared when an animation ends; one that never started
    // must not keep every later one waiting. The edge reports the rest.
    FAnimProcessing = false;
    throw;
  }
}

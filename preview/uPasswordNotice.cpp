/*
 * Builds the centred notice for a protected file and paints its padlock. The constructor stacks
 * picture, text and the optional button between two stretches; SetButtonText later fits the button
 * to its caption. The button has no click handler here, so whoever creates the notice must connect
 * it.
 */
#include "preview/uPasswordNotice.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kit/uUIHelpers.h"

QPixmap PadlockPixmap(int size, double scale) {
  // Written this way round so that NaN falls back to 1 too, along with zero and negatives.
  if (!(scale > 0)) scale = 1;
  QPixmap pm(static_cast<int>(std::ceil(size * scale)), static_cast<int>(std::ceil(size * scale)));
  // From here on drawing is in logical units: size 44 at scale 1.5 has 66 real pixels but is still
  // painted as 44.
  pm.setDevicePixelRatio(scale);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Faded as the notice's picture is (opacity 0.4).
  p.setOpacity(0.4);
  const double s = size;
  QPen pen(QColor::fromRgba(0xFF202020), s * 0.09);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse. It ends
  // at height 0.33, where the two straight legs take over and run just into the body at 0.44.
  p.drawArc(QRectF(s * 0.28, s * 0.08, s * 0.44, s * 0.5), 0, 180 * 16);
  p.drawLine(QPointF(s * 0.28, s * 0.33), QPointF(s * 0.28, s * 0.45));
  p.drawLine(QPointF(s * 0.72, s * 0.33), QPointF(s * 0.72, s * 0.45));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xFF202020));
  QPainterPath body;
  body.addRoundedRect(QRectF(s * 0.16, s * 0.44, s * 0.68, s * 0.5), s * 0.06, s * 0.06);
  p.drawPath(body);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(s * 0.5, s * 0.64), s * 0.06, s * 0.06);
  return pm;
}

TPasswordNotice::TPasswordNotice(bool withButton, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  imgPassword = new QLabel(this);
  imgPassword->setPixmap(PadlockPixmap(44, devicePixelRatioF()));
  imgPassword->setAlignment(Qt::AlignCenter);
  outer->addWidget(imgPassword);
  lblPassword = new QLabel(QStringLiteral("The document is password protected"), this);
  lblPassword->setAlignment(Qt::AlignCenter);
  lblPassword->setWordWrap(true);
  lblPassword->setObjectName(QStringLiteral("lblPassword"));
  outer->addWidget(lblPassword);
  if (withButton) {
    btnPassword = new QPushButton(QStringLiteral("Enter password"), this);
    btnPassword->setObjectName(QStringLiteral("btnPassword"));
    btnPassword->setFixedSize(100, 22);
    outer->addWidget(btnPassword, 0, Qt::AlignHCenter);
  }
  outer->addStretch(1);
}

void TPasswordNotice::SetButtonText(const QString& text) {
  if (!btnPassword) return;
  btnPassword->setText(text);
  const double w = GetTextWidth(QFontMetricsF(btnPassword->font()), text, 8);
  btnPassword->setFixedWidth(std::max(100, static_cast<int>(std::ceil(w))));
}

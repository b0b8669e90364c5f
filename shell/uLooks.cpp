#include "shell/uLooks.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

static void InitKitResources() { Q_INIT_RESOURCE(quenmark); }

QString LookStyleSheet(TLook look) {
  InitKitResources();
  const char* name = "Windows10";
  switch (look) {
    case TLook::Windows7: name = "Windows7"; break;
    case TLook::Windows8: name = "Windows8"; break;
    case TLook::Windows10: name = "Windows10"; break;
    case TLook::Windows11: name = "Windows11"; break;
  }
  QFile f(QStringLiteral(":/styles/%1.qss").arg(QLatin1String(name)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

bool ApplyLook(TLook look) {
  const QString sheet = LookStyleSheet(look);
  if (sheet.isEmpty() || !qApp) return false;
  qApp->setStyleSheet(sheet);
  return true;
}

void ApplyDesktopLook() {
  if (!qApp) return;
  qApp->setStyleSheet(QString());
  // Without a desktop theme Qt falls back to its plain "Windows" style,
  // which looks like no Linux desktop; QT_STYLE_OVERRIDE and a desktop's
  // platform theme name their own and are kept.
  const QStyle* style = QApplication::style();
  if (!style || style->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0)
    QApplication::setStyle(QStringLiteral("Fusion"));
}

/*
 * Supplies the maker's addresses and shapes them for opening or for captions. MakerLinks is the
 * one source: it returns the set given to SetMakerLinks, or else the one parsed from the embedded
 * INI text on first use. The getters ask it at every call, so a newly set override takes effect at
 * once, and a missing setting stays an empty string.
 */
#include "shell/uLinks.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"

// The resources live in this layer's library; a static library's resources
// are registered by hand.
static void InitLinkResources() { Q_INIT_RESOURCE(quenmark); }

namespace {

std::optional<TMakerLinks>& Override() {
  static std::optional<TMakerLinks> links;
  return links;
}

QString WithScheme(const QString& link, const char* scheme) {
  const QString t = link.trimmed();
  // An empty link stays empty instead of becoming a bare scheme. The prefix test covers "https" as
  // well.
  if (t.isEmpty() || t.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) return t;
  return QLatin1String(scheme) + t;
}

bool RussianLike() {
  const QString& lang = Settings.Language;
  return lang.compare(QLatin1String("Russian"), Qt::CaseInsensitive) == 0 ||
         lang.compare(QLatin1String("Ukrainian"), Qt::CaseInsensitive) == 0;
}

}  // namespace

TMakerLinks ParseMakerLinks(const QString& iniText) {
  TMakerLinks l;
  bool inLinks = false;
  for (const QString& raw : iniText.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    // Only whole lines are comments; a ";" or "#" inside a value is kept.
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Any other section header switches reading off until [Links] comes again.
      inLinks = line.compare(QLatin1String("[Links]"), Qt::CaseInsensitive) == 0;
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // No "=" gives -1 and an empty key gives 0; both lines are skipped.
    if (!inLinks || eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // The first "=" divides the line, so "WebSite=a?b=c" gives the value "a?b=c". If a key is
    // repeated, the last value wins.
    const QString value = line.mid(eq + 1).trimmed();
    auto is = [&](const char* k) { return key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0; };
    if (is("Maker")) l.Maker = value;
    else if (is("HelpBase")) l.HelpBase = value;
    else if (is("WebSite")) l.WebSite = value;
    else if (is("AboutPage")) l.AboutPage = value;
    else if (is("AboutPageRussian")) l.AboutPageRussian = value;
    else if (is("SupportMail")) l.SupportMail = value;
    else
      for (int k = 0; k < 4; ++k) {
        // The keys run from Network0 to Network3; Network4 matches nothing and is ignored.
        if (key.compare(QStringLiteral("Network%1").arg(k), Qt::CaseInsensitive) == 0) l.Network[k] = value;
        if (key.compare(QStringLiteral("NetworkHint%1").arg(k), Qt::CaseInsensitive) == 0) l.NetworkHint[k] = value;
      }
  }
  return l;
}

const TMakerLinks& MakerLinks() {
  if (Override()) return *Override();
  static const TMakerLinks fromResources = [] {
    InitLinkResources();
    QFile f(QStringLiteral(":/links.ini"));
    // An empty set is then kept for the rest of the run, as the static is filled only once.
    if (!f.open(QIODevice::ReadOnly)) return TMakerLinks{};
    return ParseMakerLinks(QString::fromUtf8(f.readAll()));
  }();
  return fromResources;
}

// There is no way back to the resource set through this call; an empty struct also counts as an
// override.
void SetMakerLinks(const TMakerLinks& links) { Override() = links; }

QString GetWebSiteURL() { return WithScheme(MakerLinks().WebSite, "https://"); }

QString GetWebSiteLink() {
  QString t = MakerLinks().WebSite.trimmed();
  // Cuts any scheme, not only the two that WithScheme adds.
  t.remove(QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://")));
  while (t.endsWith(QLatin1Char('/'))) t.chop(1);
  return t;
}

QString GetAboutURL() {
  const TMakerLinks& l = MakerLinks();
  // A blank Russian page falls back to the general one.
  const QString page = RussianLike() && !l.AboutPageRussian.trimmed().isEmpty() ? l.AboutPageRussian : l.AboutPage;
  return WithScheme(page, "http://");
}

QString GetSupportEmail() { return MakerLinks().SupportMail.trimmed(); }

QString GetCommunityURL(int kind) {
  // Keeps the index inside the array of four.
  if (kind < 0 || kind > 3) return GetSupportEmail();
  return MakerLinks().Network[kind].trimmed();
}

QString GetCommunityHint(int kind) {
  if (kind < 0 || kind > 3) return {};
  return MakerLinks().NetworkHint[kind].trimmed();
}

QString GetHelpTopicURL(const QString& topic) {
  QString base = MakerLinks().HelpBase.trimmed();
  if (base.isEmpty() || topic.trimmed().isEmpty()) return {};
  // Joins with one slash whether or not the base ends in one: "docs" and "rec.htm" give
  // "docs/rec.htm".
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + topic.trimmed();
}

void OpenHelpTopic(const QString& topic) {
  OpenLink(GetHelpTopicURL(topic));
}

#pragma once
// The maker's addresses: help base, web site, about page, support mail and
// the pages on four networks with their hints. They are settings of the
// program's resources (resources/links.ini), empty as shipped; an empty one
// hides the label, button or menu entry that would open it.
#include <QString>

struct TMakerLinks {
  QString Maker;          // the maker's name for captions
  QString HelpBase;       // topic files are joined to it
  QString WebSite;
  QString AboutPage;      // the about (contact) page for every language...
  QString AboutPageRussian;  // ...but Russian and Ukrainian, when set
  QString SupportMail;
  QString Network[4];
  QString NetworkHint[4];
};

// The links in use: the resources' file, unless a test set its own.
const TMakerLinks& MakerLinks();
void SetMakerLinks(const TMakerLinks& links);
// Reads the links from an INI text ([Links] section); missing keys are empty.
TMakerLinks ParseMakerLinks(const QString& iniText);

// The web site with "https://" in front unless it starts with "http".
QString GetWebSiteURL();
// The web site for captions: host and path, without scheme or trailing "/".
QString GetWebSiteLink();
// The about page of the current language, "http://" in front unless it
// starts with "http"; empty when none is set.
QString GetAboutURL();
QString GetSupportEmail();
// The page on network kind 0..3 for the current language; the support mail
// for any other kind.
QString GetCommunityURL(int kind);
QString GetCommunityHint(int kind);
// The help base of the current language joined with a topic file; empty
// without a help base.
QString GetHelpTopicURL(const QString& topic);
// Opens a help topic through the shell; nothing without a help base.
void OpenHelpTopic(const QString& topic);

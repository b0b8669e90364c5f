#pragma once
// The language texts: two INI files per language (the per-window file in the
// Language folder and the shared one in Language/Common), loaded into one
// array of texts per section that all code reads by section and index. A
// switch of language takes effect wherever a text is read next.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class TIniFile;

struct TLanguageSection {
  const char* Name;
  int High;  // highest index
};
// Sections of the per-window file and of the common file, in loading order.
const std::vector<TLanguageSection>& FormSections();
const std::vector<TLanguageSection>& CommonSections();

// The text of a section at an index; empty for an unknown section, an index
// outside it, or before any load.
QString TextOf(const char* section, int index);
// The same, or `fallback` where the language has no text.
QString TextOr(const char* section, int index, const char* fallback);
// A caption of the preview's details pane, as an engine string.
std::string DetailsCaption(int index);
// Empties every text (tests start from here).
void ClearTexts();

// Fills a "%s"/"%d" format of the language files with ready-made texts, in
// order; "%%" is a percent sign. Missing arguments leave the placeholder.
// The one way the interface writes a date: a four-digit year first, so a
// date reads the same in every locale and sorts as text (Qt's and strftime's
// spelling of it).
inline constexpr const char* kDateFormat = "yyyy-MM-dd";
inline constexpr const char* kDateTimeFormatC = "%Y-%m-%d %H:%M";

QString FormatText(const QString& format, const QStringList& args);

// One section from an open file into its array: key n for n = 0..high,
// trimmed, "@Section[n]" references replaced by that key of the same file,
// "<br>" in any case made a line break.
void LoadSection(const TIniFile& file, const char* section, int high);

// The per-window file of the language in folder, then its common file from
// folder/Common. False (and nothing loaded) without the per-window file;
// false after loading the per-window sections when the common file is missing.
bool LoadFormTexts(const QString& languageFolder, const QString& name);
bool LoadFormTexts(const QString& name);
// The common file alone; false and nothing changed when it is missing.
bool LoadCommonTexts(const QString& languageFolder, const QString& name);

// The engine reads its texts through this program's arrays.
void InstallEngineTextSource();

// The native caption of a language for the language menu; the name itself
// when it is not in the table (compared without regard to case).
QString LanguageCaption(const QString& languageName);

// The language menu. A change handler loads a language and says whether it could.
using TOnChangeLanguage = std::function<bool(const QString& languageName)>;
class TLanguage : public QObject {
  Q_OBJECT
 public:
  explicit TLanguage(QObject* parent = nullptr) : QObject(parent) {}
  // One checkable item per *.lng file of the language folder, sorted by name;
  // the stored language is selected. When no item matches it the handler is
  // called with it, then with "English" when that failed.
  void CreateItems(QMenu* parentItem, TOnChangeLanguage onChange, const QString& languageFolder);
  void DestroyItems();
  // Selects the language of an item (what a click does).
  void SelectItem(QAction* item);
  QMenu* ParentItem() const { return parent_; }

 private:
  QMenu* parent_ = nullptr;
  TOnChangeLanguage onChange_;
};

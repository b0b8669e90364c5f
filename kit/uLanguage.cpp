/*
 * Holds the interface texts in one table, from section name to an array of strings, and fills it
 * from the language files. LoadFormTexts reads the per-window file and then the common one,
 * passing their listed sections to LoadSection, while TextOf serves lookups for the interface and
 * the engine alike. TLanguage builds the menu of languages, stores the choice in Settings.Language
 * and leaves the loading to the handler it is given. The table has no lock of its own.
 */
#include "kit/uLanguage.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <map>

#include "engine/e_uTexts.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uIniFile.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"

namespace {

// A static inside the function is built on first use, so texts can be asked for even while other
// globals are still being constructed.
std::map<std::string, std::vector<QString>>& Texts() {
  static std::map<std::string, std::vector<QString>> texts;
  return texts;
}

// Trims blanks and control characters, as the loader must.
QString TrimControls(const QString& s) {
  int b = 0, e = s.size();
  while (b < e && s.at(b).unicode() <= ' ') ++b;
  while (e > b && s.at(e - 1).unicode() <= ' ') --e;
  return s.mid(b, e - b);
}

// Keys are plain decimal numbers, so index 7 looks up "7" and a key written "07" is not found. A
// missing key gives an empty string.
QString Raw(const TIniFile& file, const std::string& section, int index) {
  auto v = file.Value(section, std::to_string(index));
  return v ? QString::fromUtf8(v->data(), static_cast<qsizetype>(v->size())) : QString();
}

// A language name names a file in the language folder and nothing else.
bool SafeLanguageName(const QString& name) {
  return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && name != "." &&
         name != ".." && !name.contains(QChar(0));
}

}  // namespace

// The number is the highest index, not a count: {"MasterDetails", 1} holds two texts, 0 and 1.
const std::vector<TLanguageSection>& FormSections() {
  static const std::vector<TLanguageSection> s = {
      {"Main", 26},         {"MasterWelcome", 2}, {"MasterCardReader", 2}, {"MasterOptions", 2},
      {"MasterResult", 35}, {"MasterFilter", 18}, {"MasterPreview", 5},    {"MasterDetails", 1}};
  return s;
}

// A section must be listed here to be loaded, and keys above its highest index are not read. When
// a text is added at the end of a section, raise the number too, or TextOf returns an empty string
// for it.
const std::vector<TLanguageSection>& CommonSections() {
  static const std::vector<TLanguageSection> s = {
      {"e_General", 36},          {"e_Drives", 44},
      {"e_Raid", 37},             {"e_Files", 16},
      {"e_Message", 22},          {"e_Controls", 44},
      {"s_Access", 21},           {"s_About", 2},
      {"s_Community", 7},         {"s_ChangeFirstCluster", 4},
      {"s_SaveAnalysisInfo", 13}, {"s_MountDisk", 19},
      {"s_SaveImage", 13},        {"s_CreateVirtual", 3},
      {"s_DiskSize", 9},          {"s_DiskManager", 2},
      {"s_FindPartitions", 7},    {"s_HexViewer", 63},
      {"s_Goto", 11},             {"s_PreviewMain", 64},
      {"s_PreviewDetails", 55},   {"s_Properties", 63},
      {"s_Rename", 6},            {"s_FileExists", 1},
      {"MasterChooseDrive", 5},   {"MasterAnalyseType", 18},
      {"MasterFileTypes", 12},    {"MasterFileOptions", 21},
      {"MasterReAnalyse", 8},     {"MasterProgress", 9},
      {"MasterRecoverType", 8},   {"MasterFinish", 6},
      {"MasterSaveOptions", 10},  {"MasterSaveProgress", 6},
      {"MasterZIPOptions", 15},   {"MasterZIPProgress", 6},
      {"MasterFTPRecoveryOptions", 4}, {"MasterFTPFiles", 5},
      {"MasterFTPOptions", 11},   {"MasterFTPClient", 64},
      {"MasterFTPFinalAction", 8},
      {"s_PropertiesCheck", 3},
      {"s_OutputResult", 2}};
  return s;
}

// Negative indexes are refused first, so the cast to size_t below cannot turn one into a huge
// number.
QString TextOf(const char* section, int index) {
  if (!section || index < 0) return {};
  auto& t = Texts();
  auto it = t.find(section);
  if (it == t.end() || static_cast<size_t>(index) >= it->second.size()) return {};
  return it->second[static_cast<size_t>(index)];
}

// A key that is present but blank also gets the fallback, since both cases reach here as an empty
// string.
QString TextOr(const char* section, int index, const char* fallback) {
  const QString t = TextOf(section, index);
  return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

std::string DetailsCaption(int index) { return TextOf("s_PreviewDetails", index).toStdString(); }

void ClearTexts() { Texts().clear(); }

// With arguments "3" and "disk", "%d of %s, 100%%" gives "3 of disk, 100%". The conversion letter
// is not checked against the argument. Flags include the blank, so a literal percent sign must be
// doubled: in "100% done" the "% d" counts as a placeholder. Arguments are not scanned again, so a
// percent sign inside one is left alone.
QString FormatText(const QString& format, const QStringList& args) {
  static const QRegularExpression placeholder(QStringLiteral("%(%|[-+ 0#]*\\d*(?:\\.\\d+)?[sdufxXgGeEn])"));
  QString out;
  qsizetype pos = 0;
  int next = 0;
  auto it = placeholder.globalMatch(format);
  while (it.hasNext()) {
    const auto m = it.next();
    out += format.mid(pos, m.capturedStart() - pos);
    if (m.captured(1) == "%") out += '%';
    else if (next < args.size()) out += args.at(next++);
    else out += m.captured(0);
    pos = m.capturedEnd();
  }
  out += format.mid(pos);
  return out;
}

// Each index up to high is overwritten, with an empty string when the key is missing, so no text
// of the previous language remains.
void LoadSection(const TIniFile& file, const char* section, int high) {
  auto& arr = Texts()[section];
  arr.resize(static_cast<size_t>(high) + 1);
  static const QRegularExpression br(QStringLiteral("<br>"),
                                     QRegularExpression::CaseInsensitiveOption);
  for (int i = 0; i <= high; ++i) {
    QString v = TrimControls(Raw(file, section, i));
    // "@Section[n]": the text of key n of that section of the same file.
    if (v.size() > 4 && v.startsWith('@') && v.endsWith(']')) {
      // For "@e_Raid[12]" the bracket is at 7, the number is the 2 characters from 8 and the
      // section the 6 from 1. A number that does not convert leaves the text as written. A
      // reference is followed once: if its target is a reference too, that one is shown as plain
      // text.
      const qsizetype p = v.indexOf('[');
      if (p >= 1 && p < v.size() - 1) {
        bool ok = false;
        const int n = v.mid(p + 1, v.size() - p - 2).toInt(&ok);
        if (ok) v = Raw(file, v.mid(1, p - 1).toStdString(), n);
      }
    }
    // Done after the reference is resolved, so that breaks in a referenced text are converted too.
    v.replace(br, QStringLiteral("\n"));
    arr[static_cast<size_t>(i)] = v;
  }
}

// Every check that can fail comes before the first LoadSection, so the texts in use survive a
// false result.
bool LoadCommonTexts(const QString& languageFolder, const QString& name) {
  if (!SafeLanguageName(name)) return false;
  QString folder = languageFolder;
  if (!folder.endsWith('/')) folder += '/';
  const QString path = folder + "Common/" + name + ".lng";
  if (!QFileInfo(path).isFile()) return false;
  TIniFile ini;
  if (!ini.Load(path.toStdString())) return false;
  for (const auto& s : CommonSections()) LoadSection(ini, s.Name, s.High);
  return true;
}

bool LoadFormTexts(const QString& languageFolder, const QString& name) {
  if (!SafeLanguageName(name)) return false;
  QString folder = languageFolder;
  if (!folder.endsWith('/')) folder += '/';
  const QString path = folder + name + ".lng";
  if (!QFileInfo(path).isFile()) return false;
  TIniFile ini;
  if (!ini.Load(path.toStdString())) return false;
  for (const auto& s : FormSections()) LoadSection(ini, s.Name, s.High);
  // The per-window texts are already replaced at this point, so a false from here leaves them in
  // the new language and the common ones in the old.
  return LoadCommonTexts(folder, name);
}

bool LoadFormTexts(const QString& name) { return LoadFormTexts(QString::fromStdString(GetLanguageFolder()), name); }

// The lookup runs at each request, so the engine follows a change of language without being
// installed again.
void InstallEngineTextSource() {
  SetTextSource([](const std::string& section, int index) {
    return TextOf(section.c_str(), index).toStdString();
  });
}

QString LanguageCaption(const QString& languageName) {
  static const std::pair<const char*, const char*> table[] = {
      {"Arabic", "العربية"},  {"Chinese", "中文"},         {"Deutsch", "Deutsch"},
      {"Dutch", "Nederlands"}, {"English", "English"},      {"French", "Français"},
      {"Italian", "Italiano"}, {"Japanese", "日本語"},      {"Polish", "Polski"},
      {"Russian", "Русский"},  {"Spanish", "Español"},      {"Ukrainian", "Українська"}};
  for (const auto& [name, caption] : table)
    if (languageName.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
      return QString::fromUtf8(caption);
  return languageName;
}

void TLanguage::CreateItems(QMenu* parentItem, TOnChangeLanguage onChange,
                            const QString& languageFolder) {
  parent_ = parentItem;
  // Stored before the loop because SelectItem calls it as soon as the current language turns up.
  onChange_ = std::move(onChange);
  bool matched = false;
  if (parent_) {
    for (const QString& file : GetFilesInFolder(languageFolder, "lng", true)) {
      if (file.size() <= 4) continue;  // nothing but the extension
      const QString name = file.left(file.size() - 4);
      QAction* item = parent_->addAction(LanguageCaption(name));
      item->setCheckable(true);
      item->setData(name);
      connect(item, &QAction::triggered, this, [this, item]() { SelectItem(item); });
      // This comparison respects case, unlike LanguageCaption. A match loads the language through
      // SelectItem, and the handler is then not called again below.
      if (name == Settings.Language) {
        matched = true;
        SelectItem(item);
      }
      ApplicationProcessMessages(false);
    }
  }
  if (!matched && onChange_) {
    // Only the handler sees the fallback name; Settings.Language keeps the stored one.
    if (!onChange_(Settings.Language)) onChange_(QStringLiteral("English"));
  }
}

// Empties the whole menu, including actions that CreateItems did not add. Deletion is deferred so
// that an item may still be inside its own triggered signal.
void TLanguage::DestroyItems() {
  if (!parent_) return;
  const QList<QAction*> items = parent_->actions();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    parent_->removeAction(*it);
    (*it)->deleteLater();
  }
}

void TLanguage::SelectItem(QAction* item) {
  if (!item || !parent_) return;
  // Qt flips the check mark before triggered arrives, so isChecked alone cannot tell a second
  // click from a first selection. The "selected" property, set below, remembers the state before
  // the click.
  const QString name = item->data().toString();
  // A click on the checked item unchecks it in Qt; the language stays.
  if (name == Settings.Language && !item->isChecked() && item->property("selected").toBool()) {
    item->setChecked(true);
    return;
  }
  // Set before the handler runs, so the handler already sees the new language. Its result is not
  // used here, and the item is marked even if loading failed.
  Settings.Language = name;
  if (onChange_) onChange_(name);
  for (QAction* a : parent_->actions()) {
    // setChecked does not raise triggered, so this loop does not come back into SelectItem.
    a->setChecked(a == item);
    a->setProperty("selected", a == item);
  }
}

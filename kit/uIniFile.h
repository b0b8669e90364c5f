#pragma once
// A small INI file: sections in brackets, "key=value" lines, ";" and "#"
// comments. Values are kept as raw UTF-8 text: a language text full of commas
// must come back as written, which QSettings' INI reader does not promise (it
// turns such a value into a list).
#include <map>
#include <optional>
#include <string>
#include <vector>

class TIniFile {
 public:
  TIniFile() = default;
  // Reads a file; false (and an empty object) when it cannot be opened.
  bool Load(const std::string& path);
  // Parses text already in memory.
  void Parse(const std::string& text);
  // Writes the whole object; false when the file cannot be written. The file
  // is replaced only after the new one is complete.
  bool Save(const std::string& path) const;

  bool HasSection(const std::string& section) const;
  // The raw value of a key, nothing when the key or section is missing.
  std::optional<std::string> Value(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal integer; the default for a missing key or text that does not convert.
  long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
  // 0 is false, any other number true; the default when it does not convert.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  // Decimal fraction in the C locale ("1234.5"); a comma as the decimal
  // separator is accepted too, as older files may hold one.
  double ReadFloat(const std::string& section, const std::string& key, double def) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, long long value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  // Always in the C locale, shortest text that reads back the same value.
  void WriteFloat(const std::string& section, const std::string& key, double value);
  void DeleteKey(const std::string& section, const std::string& key);

  std::string ToText() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // file order kept
  };
  Section* Find(const std::string& section);
  const Section* Find(const std::string& section) const;
  std::vector<Section> sections_;
};

// Floats as the settings file keeps them.
std::string FloatToIniText(double value);
bool IniTextToFloat(const std::string& text, double& value);

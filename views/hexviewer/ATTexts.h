#pragma once
// The viewer's own texts. Until the language files exist they read in
// English; the shell installs a lookup that answers from the chosen language.
#include <QString>

#include <functional>

enum class TATText {
  CopyText, CopyHex, SelectLine, SelectAll, ClearSelection, Encoding,
  HintByte, HintSector, HintFromStart
};

// Answers the text of an id; `english` is the wording to fall back to.
using TATTextLookup = std::function<QString(TATText id, const QString& english)>;

void SetATTextLookup(TATTextLookup lookup);
QString ATText(TATText id);

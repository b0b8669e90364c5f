/*
 * Answers the viewer's texts by id: the built-in English wording is handed to an installed lookup,
 * and it is used as it stands when there is no lookup or the lookup returns an empty string.
 */
#include "views/hexviewer/ATTexts.h"

namespace {
// A function-local static is built on first use, so even a very early call finds a constructed,
// empty lookup.
TATTextLookup& Lookup() {
  static TATTextLookup lookup;
  return lookup;
}

QString English(TATText id) {
  switch (id) {
    case TATText::CopyText: return QStringLiteral("Copy as text");
    case TATText::CopyHex: return QStringLiteral("Copy as hex");
    case TATText::SelectLine: return QStringLiteral("Select line");
    case TATText::SelectAll: return QStringLiteral("Select all");
    case TATText::ClearSelection: return QStringLiteral("Clear selection");
    case TATText::Encoding: return QStringLiteral("Encoding");
    case TATText::HintByte: return QStringLiteral("Byte: %s");
    case TATText::HintSector: return QStringLiteral("Sector: %s");
    case TATText::HintFromStart: return QStringLiteral("From the beginning: %s");
  }
  return {};
}
}  // namespace

void SetATTextLookup(TATTextLookup lookup) { Lookup() = std::move(lookup); }

QString ATText(TATText id) {
  QString english = English(id);
  if (!Lookup()) return english;
  QString text = Lookup()(id, english);
  return text.isEmpty() ? english : text;
}

#pragma once
// The one view of found HTML: a page, a sheet's table, a mail or a contact.
// A found page is hostile: it never reaches the network nor a file of this
// computer. Pictures and style sheets come only from what the caller hands
// over by name; every other reference shows as nothing. Links open only
// when they are web or mail links.
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QTextBrowser>
#include <QTextDocument>

#include <functional>

// A text document that loads no resource on its own: what the owner set
// with SetResource, else a blank. Qt's own loader would read file: and
// relative paths from this computer's disk, so it is never reached.
class TSafeTextDocument : public QTextDocument {
 public:
  explicit TSafeTextDocument(QObject* parent = nullptr) : QTextDocument(parent) {}
  void SetResource(const QString& AName, const QByteArray& ABytes) { FResources.insert(AName, ABytes); }
  void ClearResources() { FResources.clear(); }
  // Names of the resources the page asked for that were not handed over.
  const QStringList& Refused() const { return FRefused; }
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  QHash<QString, QByteArray> FResources;
  QStringList FRefused;
};

class TSafeHtmlView : public QTextBrowser {
 public:
  explicit TSafeHtmlView(QWidget* parent = nullptr);
  void SetHtml(const QString& AHtml);
  // A picture (or style sheet) the page links under AName.
  void SetResource(const QString& AName, const QByteArray& ABytes);
  void ClearResources();
  TSafeTextDocument* SafeDocument() const { return FDoc; }
  // What happens to a clicked link that passed IsSafeLink; unset, the
  // desktop opens it.
  std::function<void(const QUrl&)> OnLinkClicked;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  TSafeTextDocument* FDoc = nullptr;
};

// Web and mail links only: http, https and mailto.
bool IsSafeLink(const QUrl& AUrl);
// HTML drawn into a picture of AWidth x AHeight units at AScale, with no
// resources at all: the cards of pages and sheets.
QImage RenderHtml(const QString& AHtml, int AWidth, int AHeight, double AScale, QColor ABackground);

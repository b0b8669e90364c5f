#pragma once
// The archive reader: lists a found archive through libarchive over a
// stream of the found file (nothing is copied), and turns the listing into
// the preview's items, the details groups and a drawn card.
#include <QImage>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

#include "preview/uArchiveList.h"
#include "preview/uPreviewEngine.h"

// What every archive preview shares while the program runs: the password
// last typed and the file it belongs to, and the lock that keeps one
// listing at a time.
struct TArchivePreviewShared {
  std::mutex Lock;  // guards the two fields below
  std::string Password;
  int32_t PasswordFile = -1;
  std::mutex Busy;  // held while a listing runs
};
TArchivePreviewShared& ArchivePreviewShared();

class TPreviewArchiveOS {
 public:
  // The listing itself, with the password given (empty for none). False for
  // a wrong index, an archive libarchive cannot read, or an abort; an
  // encrypted archive without the right password succeeds with
  // PasswordProtected set.
  bool GetData(int32_t AFileIndex, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const std::string& APassword, const TOnPreviewCanAbort& OnCanAbort);
  // The found-file list and the sector service live on the interface
  // thread: registration and every read go through this.
  TPreviewSyncCall SyncCall;
};

class TPreviewArchive {
 public:
  // The reader contract: the remembered password is used for the file it
  // was typed for; a thumbnail is the drawn card.
  bool GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  TPreviewSyncCall SyncCall;
};

// The card of a listed archive: 120 units square at the scale, the file's
// icon, name and type on a band, then up to five top-level entries,
// folders first, each group by name without regard to case.
QImage ArchiveCard(const QString& AName, const QString& AType, const TPreviewArchiveItems& AItems,
                   double AScale);
// The top-level entries the card shows, in its order (indices into AItems).
std::vector<int32_t> ArchiveCardEntries(const TPreviewArchiveItems& AItems, size_t AMax = 5);

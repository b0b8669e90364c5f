#pragma once
// The preview engine: turns one found file into a preview, a group of
// details or a thumbnail. The kind of preview comes from the file's
// extension; each kind has its largest file and the number of bytes loaded.
// The bytes are fetched on the interface thread (the found-file list and the
// sector service live there) and decoded on the job's own thread.
#include <QImage>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uSets.h"
#include "engine/e_uTypes.h"
#include "preview/uPreviewValues.h"

enum TPreviewType : uint8_t {
  ptNone, ptIcon, ptImage, ptMultimedia, ptDocument, ptSpreadsheet, ptPdf, ptHtml, ptArchive,
  ptExe, ptMail, ptContact, ptText, ptHex
};
using TPreviewTypes = TEnumSet<TPreviewType, 2>;

enum TPreviewThreadType : uint8_t { ptPreview, ptDetails, ptThumbnail };
using TPreviewThreadTypes = TEnumSet<TPreviewThreadType, 1>;

// The entries of the archive, executable, mail and contact readers are in
// uPreviewValues.h, without Qt, which their fuzz targets share.

// The result of one job. Data holds the loaded bytes; Stream is the same
// bytes (a reader that wants a stream wraps Data, so the bytes are never
// held twice).
struct TPreviewData {
  bool PasswordProtected = false;
  std::vector<uint8_t> Data;
  QImage Bitmap;
  std::string Text;
  TDetails Details;
  TPreviewArchiveItems Archive;
  TPreviewExeValues Exe;
  TPreviewMails Mail;
  TPreviewContacts Contact;
  int32_t TextEncoding = 0;
  // Why the file's own kind has nothing to show (a picture that does not
  // decode, a reader that ran out of memory); the pane that shows it in its
  // place says so.
  std::string Error;
};
using PPreviewData = TPreviewData*;

using TOnPreviewGetData = std::function<std::vector<uint8_t>(int32_t AFileIndex)>;
using TOnPreviewCanAbort = std::function<bool()>;
using TOnThumbnailImageReceived = std::function<void(int32_t width, int32_t height)>;
// Runs a routine on the interface thread and waits for it; false when it did
// not run because the interface is shutting down.
using TPreviewSyncCall = std::function<bool(const std::function<void()>& f)>;

// What a reader of one kind does with a loaded job: fill the record for the
// job kinds asked, true when it produced what was asked.
using TPreviewReaderGetData =
    std::function<bool(TPreviewData& AData, int32_t AFileIndex, const std::string& AExt,
                       TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort)>;

// --- the extension lists, in the order they are tried ---
extern const std::vector<std::string> ImageExtensions;
extern const std::vector<std::string> RawExtensions;
extern const std::vector<std::string> FfmpegImageExtensions;
extern const std::vector<std::string> AudioExtensions;
extern const std::vector<std::string> VideoExtensions;
extern const std::vector<std::string> DocumentExtensions;
extern const std::vector<std::string> SpreadsheetExtensions;
extern const std::vector<std::string> PdfExtensions;
extern const std::vector<std::string> HtmlExtensions;
extern const std::vector<std::string> ArchiveExtensions;
extern const std::vector<std::string> ExeExtensions;
extern const std::vector<std::string> MailExtensions;
extern const std::vector<std::string> ContactExtensions;
extern const std::vector<std::string> TextExtensions;

constexpr int64_t PREVIEW_NO_LIMIT = -1;
constexpr int64_t PREVIEW_HTML_READ = 131072;
constexpr int64_t PREVIEW_TEXT_READ = 65536;

// The kind, the largest file size previewed (PREVIEW_NO_LIMIT: none) and the
// number of bytes loaded, for a lower-case key without its dot.
void GetPreviewType(const std::string& AKey, int64_t AFileSize, TPreviewType& AType,
                    int64_t& AMaxSize, int64_t& AReadSize);
// The key of a file name: the extension after the last dot, lower-cased,
// without the dot; empty for a name without one.
std::string PreviewKey(const std::string& AFileName);
// Whether a key names a picture (any of the three image lists).
bool IsImageKey(const std::string& AKey);

class TPreviewImage;
class TPreviewText;
class TPreviewArchive;
class TPreviewExe;
class TPreviewMultimedia;
class TPreviewPdf;

class TPreviewEngine {
 public:
  TPreviewEngine();
  ~TPreviewEngine();
  TPreviewEngine(const TPreviewEngine&) = delete;
  TPreviewEngine& operator=(const TPreviewEngine&) = delete;

  // Runs one job on the calling thread. False only when it was aborted; the
  // kind that came out is in APreviewType (ptNone: nothing to show, ptIcon:
  // wrong index or empty file). An empty AOnlyTypes allows every kind.
  bool Preview(int32_t AFileIndex, TPreviewThreadTypes ATypes, TPreviewType& APreviewType,
               TPreviewTypes AOnlyTypes, const TOnPreviewGetData& AOnGetData);
  void ClearData();
  // Safe from any thread: the job stops at its next check.
  void AbortJob() { FCanAbort.store(true); }
  bool IsJobAborted() const { return FCanAbort.load(); }

  TPreviewData& Data() { return FData; }
  void SetOnThumbnailImageReceived(TOnThumbnailImageReceived f);
  // How work that needs the interface thread gets there. Unset, the engine
  // runs on the interface thread itself and calls directly.
  void SetSyncCall(TPreviewSyncCall f);

  // The reader of a kind; kinds without a reader in this build give False.
  // The text reader also serves the fallback of every other kind.
  void SetReader(TPreviewType AType, TPreviewReaderGetData AReader);

 private:
  void CreateModules();
  void FillData(TPreviewType& APreviewType, TPreviewTypes AOnlyTypes);
  bool RunSync(const std::function<void()>& f);
  bool GetModuleData(TPreviewType& AType, const std::string& AKey, TPreviewTypes AOnlyTypes);

  std::unique_ptr<TPreviewImage> FPreviewImage;
  std::unique_ptr<TPreviewText> FPreviewText;
  std::unique_ptr<TPreviewArchive> FPreviewArchive;
  std::unique_ptr<TPreviewExe> FPreviewExe;
  std::unique_ptr<TPreviewMultimedia> FPreviewMedia;
  std::unique_ptr<TPreviewPdf> FPreviewPdf;
  std::vector<TPreviewReaderGetData> FReaders;  // by TPreviewType
  TPreviewData FData;
  int32_t FFileIndex = -1;
  TPreviewThreadTypes FTypes;
  TOnPreviewGetData FOnGetData;
  std::atomic<bool> FCanAbort{false};
  TOnThumbnailImageReceived FOnThumbnailImageReceived;
  TPreviewSyncCall FSyncCall;
};

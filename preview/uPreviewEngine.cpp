/*
 * Picks a reader for a found file by its extension, loads the bytes the reader needs and runs it.
 * Preview starts a job, FillData looks up and loads the file in one synchronous call, and
 * GetModuleData decodes it, with plain text as the second choice. The steps share FData,
 * FFileIndex, FTypes and the abort flag, so an engine handles one job at a time. Preview does not
 * empty FData, so ClearData has to run between jobs. The outcome is the preview type together with
 * FData.Error, which stays empty when there is no reason to report.
 */
#include "preview/uPreviewEngine.h"
#include "preview/uPreviewValues.h"

#include <QString>

#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"
#include "preview/uPreviewImage.h"
#include "preview/uPreviewText.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewExe.h"
#include "preview/uPreviewDocument.h"
#include "preview/uPreviewHtml.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewMail.h"
#include "preview/uPreviewSheet.h"
#include "preview/uPreviewMedia.h"
#ifdef QM_HAVE_POPPLER
#include "preview/uPreviewPdf.h"
#else
// An empty but complete type, so an owning pointer to it can be destroyed in a build without
// Poppler too. No PDF reader is registered then, and a pdf is left to the text fallback.
class TPreviewPdf {};
#endif

// clang-format off
const std::vector<std::string> ImageExtensions = {
  "bw", "bmp", "cel", "cur", "cut", "dib", "emf", "fax", "g3", "g4", "gif", "icb", "ico", "jfif",
  "jpe", "jpeg", "jpg", "pal", "pbm", "pcc", "pdd", "pgm", "pic", "png", "ppm", "psd", "psp",
  "rgb", "rgba", "rla", "rle", "rpf", "scr", "sgi", "tga", "tif", "tiff", "vda", "vst", "win",
  "wmf"};
const std::vector<std::string> RawExtensions = {
  "032", "3fr", "arw", "bay", "bmq", "cr2", "crw", "cs1", "dc2", "dcr", "erf", "fff", "k25",
  "kdc", "mef", "mos", "mrw", "nef", "orf", "pef", "pxn", "qtk", "raf", "raw", "rdc", "sr2",
  "srf"};
// Kept apart from the two lists above, but all three lead to the same image kind and the same size
// limit.
const std::vector<std::string> FfmpegImageExtensions = {
  "dds", "dng", "dpx", "exr", "gem", "hdr", "im1", "im8", "im24", "im32", "j2c", "j2k", "jls",
  "jp2", "jpc", "jps", "jxl", "ljpg", "mng", "mpo", "pam", "pcd", "pct", "pcx", "pfm", "pgmyuv",
  "pgx", "phm", "pict", "pix", "pnm", "pns", "ptx", "qoi", "ras", "sun", "sunras", "svgz", "timg",
  "wbmp", "webp", "xbm", "xface", "ximg", "xpm", "xwd", "yuv10"};
const std::vector<std::string> AudioExtensions = {
  "302", "722", "aa", "aa3", "aac", "aax", "ac3", "acm", "adp", "ads", "adx", "aea", "afc",
  "aiff", "aix", "amr", "apc", "ape", "apl", "apm", "aptx", "aptx_hd", "ast", "au", "avr",
  "bcstm", "bfstm", "binka", "bit", "bonk", "brstm", "c2", "caf", "cvg", "daud", "dfpwm", "dss",
  "dtk", "dts", "dtshd", "flac", "fsb", "fwse", "g722", "g723_1", "g729", "genh", "gsm", "hca",
  "hcom", "iamf", "imf", "ircam", "isma", "loas", "m2a", "m4a", "m4b", "mid", "mka", "mmf",
  "mp2", "mp3", "mpa", "mpc", "mtaf", "musx", "ofr", "ogg", "oma", "osq", "paf", "pcm", "pvf",
  "qcp", "qoa", "ra", "rka", "rso", "sbg", "sds", "sdx", "sf", "sph", "ss2", "str", "tak", "tta",
  "tun", "vag", "voc", "vqf", "w64", "wav", "wma", "wv", "xvag"};
const std::vector<std::string> VideoExtensions = {
  "3g2", "3gp", "4xm", "adf", "amv", "anm", "apng", "asf", "avi", "avs", "bik", "bk2", "bmv",
  "c93", "cdg", "cdxl", "cin", "cine", "cpk", "dav", "dv", "dxa", "f4v", "fits", "flc", "fli",
  "flm", "flv", "gdv", "gxf", "hnm", "idcin", "idf", "ifv", "ipu", "ismv", "ivf", "ivr", "jv",
  "kux", "lmlm4", "lvf", "m2v", "m4v", "mj2", "mjpg", "mkv", "mk3d", "mlv", "moflex", "mov",
  "mp4", "mpeg", "mpg", "mtv", "mve", "mvi", "mxf", "nsv", "nut", "nuv", "obu", "ogm", "pva",
  "qcif", "r3d", "rm", "rmvb", "roq", "rpl", "sdr2", "seq", "smk", "swf", "thp", "tp", "ts",
  "txd", "ty", "ty+", "usm", "viv", "vmd", "vob", "vqa", "webm", "wmv", "wtv", "xl", "xmv", "y4m",
  "yop", "yuv"};
// "ods" is read here as a document, since the spreadsheet list does not hold it. "rtf" is in the
// text list as well; this list is tried first and wins.
const std::vector<std::string> DocumentExtensions = {
  "asd", "doc", "docx", "dot", "odp", "ods", "odt", "pdb", "rtf", "wpd", "wri"};
const std::vector<std::string> SpreadsheetExtensions = {
  "xla", "xlam", "xls", "xlsm", "xlsx", "xlt", "xltm", "xltx", "xlw"};
const std::vector<std::string> PdfExtensions = {"pdf"};
const std::vector<std::string> HtmlExtensions = {"htm", "html", "shtml"};
const std::vector<std::string> ArchiveExtensions = {
  "001", "7z", "arj", "bpl", "bz2", "bzip2", "cab", "chi", "chm", "chq", "chw", "cpio", "deb",
  "dmg", "fat", "gz", "gzip", "hfs", "hxi", "hxq", "hxr", "hxs", "hxw", "jar", "lha", "lit",
  "lzh", "lzma", "lzma86", "mbr", "msi", "msp", "nsis", "ntfs", "r00", "rar", "rpm", "swm", "tar",
  "taz", "tbz", "tbz2", "tgz", "tpz", "vhd", "wim", "xar", "xpi", "z", "zip"};
const std::vector<std::string> ExeExtensions = {"exe", "dll"};
const std::vector<std::string> MailExtensions = {"", "eml", "mbs", "msg", "tbb", "tbn"};
const std::vector<std::string> ContactExtensions = {"contact", "vcard", "vcf"};
// "rtf" and "shtml" do not reach this list in GetPreviewType, because the document and page lists
// come earlier. A new extension should be checked against the earlier lists for the same reason.
const std::vector<std::string> TextExtensions = {
  "bdsproj", "cfg", "cmd", "css", "csv", "dfm", "dpr", "dtd", "h", "hhc", "hhk", "hhp",
  "identcache", "inf", "ini", "js", "lng", "local", "log", "mht", "msc", "nsi", "pas", "php",
  "rtf", "sep", "shtml", "txt", "url", "vbs", "wpl", "wsf", "xml"};
// clang-format on

namespace {

constexpr int64_t MiB = 1024 * 1024;

// MaxSize is the largest file the kind accepts, not the number of bytes read; PREVIEW_NO_LIMIT
// switches the check off. A new extension list has no effect until it has a row below.
struct TKindRow {
  const std::vector<std::string>* List;
  TPreviewType Kind;
  int64_t MaxSize;
};

// The lists in the order they are tried: the first that holds a key decides.
const TKindRow kKindRows[] = {
    {&ImageExtensions, ptImage, 64 * MiB},
    {&RawExtensions, ptImage, 64 * MiB},
    {&FfmpegImageExtensions, ptImage, 64 * MiB},
    {&AudioExtensions, ptMultimedia, 512 * MiB},
    {&VideoExtensions, ptMultimedia, PREVIEW_NO_LIMIT},
    {&DocumentExtensions, ptDocument, 128 * MiB},
    {&SpreadsheetExtensions, ptSpreadsheet, 64 * MiB},
    {&PdfExtensions, ptPdf, 128 * MiB},
    {&HtmlExtensions, ptHtml, 8 * MiB},
    {&ArchiveExtensions, ptArchive, 512 * MiB},
    {&ExeExtensions, ptExe, 128 * MiB},
    {&MailExtensions, ptMail, 512 * MiB},
    {&ContactExtensions, ptContact, 128 * MiB},
    {&TextExtensions, ptText, 16 * MiB},
};

// These kinds read the found file themselves, as far as they need it.
bool LoadsNothing(TPreviewType t) { return t == ptMultimedia || t == ptArchive || t == ptExe; }

}  // namespace

// Sets all three results on every path. AMaxSize decides whether the file is taken at all,
// AReadSize how much of it is loaded: a 20 MiB "txt" is over its 16 MiB limit and is refused by
// FillData, though its read size would be no more than PREVIEW_TEXT_READ.
void GetPreviewType(const std::string& AKey, int64_t AFileSize, TPreviewType& AType,
                    int64_t& AMaxSize, int64_t& AReadSize) {
  AType = ptNone;
  AMaxSize = 128 * MiB;
  AReadSize = AFileSize;
  // Keys are compared without regard to case.
  const std::string key = QString::fromStdString(AKey).toLower().toStdString();
  for (const TKindRow& row : kKindRows) {
    if (!InList(*row.List, key)) continue;
    AType = row.Kind;
    AMaxSize = row.MaxSize;
    // Pages and text can be shown from their beginning; the other listed kinds keep the whole file
    // size as their read size.
    if (AType == ptHtml) AReadSize = std::min(AFileSize, PREVIEW_HTML_READ);
    if (AType == ptText) AReadSize = std::min(AFileSize, PREVIEW_TEXT_READ);
    return;
  }
  // No list holds the key, so the type stays ptNone and only the text fallback can show the file.
  // A 100 MiB file of an unknown kind passes the 128 MiB limit, but no more than PREVIEW_TEXT_READ
  // bytes are asked for.
  AReadSize = std::min(AFileSize, PREVIEW_TEXT_READ);
}

// Takes what follows the last dot, in lower case: "Photo.JPG" gives "jpg" and "a.tar.gz" gives
// "gz". A name without a dot and one that ends in a dot both give an empty key.
std::string PreviewKey(const std::string& AFileName) {
  const QString name = QString::fromStdString(AFileName);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return name.mid(dot + 1).toLower().toStdString();
}

// Passes the key on as it stands, without the lowering GetPreviewType does; a key from PreviewKey
// is already in lower case.
bool IsImageKey(const std::string& AKey) {
  return InList(ImageExtensions, AKey) || InList(RawExtensions, AKey) ||
         InList(FfmpegImageExtensions, AKey);
}

TPreviewEngine::TPreviewEngine() { CreateModules(); }

// Defined here, where the reader classes are complete, because the owning pointers need their full
// types to delete them.
TPreviewEngine::~TPreviewEngine() = default;

void TPreviewEngine::CreateModules() {
  // One slot for each type up to ptHex, indexed by the type itself. A slot without a reader holds
  // an empty function, which throws when called, so it has to be tested first.
  FReaders.assign(static_cast<size_t>(ptHex) + 1, nullptr);
  FPreviewImage = std::make_unique<TPreviewImage>();
  // The lambda keeps a plain pointer while the engine owns the object. That object must not be
  // replaced without registering its reader again.
  TPreviewImage* image = FPreviewImage.get();
  FReaders[ptImage] = [image](TPreviewData& d, int32_t, const std::string& ext,
                              TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return image->GetData(ext, d, types, canAbort);
  };
  FPreviewText = std::make_unique<TPreviewText>();
  TPreviewText* text = FPreviewText.get();
  FReaders[ptText] = [text](TPreviewData& d, int32_t index, const std::string&,
                            TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return text->GetData(d, index, types, canAbort);
  };
  // Archives and executables read the found file themselves, through the
  // interface thread.
  FPreviewArchive = std::make_unique<TPreviewArchive>();
  TPreviewArchive* archive = FPreviewArchive.get();
  FReaders[ptArchive] = [archive](TPreviewData& d, int32_t index, const std::string&,
                                  TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return archive->GetData(d, index, types, canAbort);
  };
  FPreviewExe = std::make_unique<TPreviewExe>();
  TPreviewExe* exe = FPreviewExe.get();
  FReaders[ptExe] = [exe](TPreviewData& d, int32_t index, const std::string&,
                          TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return exe->GetData(d, index, types, canAbort);
  };
  // Documents, spreadsheets and pages: one reader object each per engine.
  // They read the sync call at each job, so a later SetSyncCall reaches them.
  auto document = std::make_shared<TPreviewDocument>();
  FReaders[ptDocument] = [this, document](TPreviewData& d, int32_t index, const std::string& ext,
                                          TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    document->SyncCall = FSyncCall;
    return document->GetData(index, ext, d, types, canAbort);
  };
  auto sheet = std::make_shared<TPreviewSpreadsheet>();
  FReaders[ptSpreadsheet] = [this, sheet](TPreviewData& d, int32_t index, const std::string& ext,
                                          TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    sheet->SyncCall = FSyncCall;
    return sheet->GetData(index, ext, d, types, canAbort);
  };
  auto html = std::make_shared<TPreviewHtml>();
  FReaders[ptHtml] = [this, html](TPreviewData& d, int32_t, const std::string&, TPreviewThreadTypes types,
                                  const TOnPreviewCanAbort& canAbort) {
    html->SyncCall = FSyncCall;
    return html->GetData(d, types, canAbort);
  };
  // Mail files and contact cards: one reader object each per engine.
  auto mail = std::make_shared<TPreviewMailReader>();
  FReaders[ptMail] = [this, mail](TPreviewData& d, int32_t, const std::string& ext, TPreviewThreadTypes types,
                                  const TOnPreviewCanAbort& canAbort) {
    mail->SyncCall = FSyncCall;
    return mail->GetData(ext, d, types, canAbort);
  };
  auto contact = std::make_shared<TPreviewContactReader>();
  FReaders[ptContact] = [this, contact](TPreviewData& d, int32_t, const std::string& ext,
                                        TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    contact->SyncCall = FSyncCall;
    return contact->GetData(ext, d, types, canAbort);
  };
  FPreviewMedia = std::make_unique<TPreviewMultimedia>();
  TPreviewMultimedia* media = FPreviewMedia.get();
  FReaders[ptMultimedia] = [media](TPreviewData& d, int32_t index, const std::string& ext,
                                   TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return media->GetData(index, ext, d, types, canAbort);
  };
#ifdef QM_HAVE_POPPLER
  FPreviewPdf = std::make_unique<TPreviewPdf>();
  TPreviewPdf* pdf = FPreviewPdf.get();
  FReaders[ptPdf] = [pdf](TPreviewData& d, int32_t index, const std::string&,
                          TPreviewThreadTypes types, const TOnPreviewCanAbort& canAbort) {
    return pdf->GetData(index, d, types, canAbort);
  };
#endif
}

void TPreviewEngine::SetOnThumbnailImageReceived(TOnThumbnailImageReceived f) {
  // Copied first and moved second: the other way round the engine would keep an emptied function.
  FOnThumbnailImageReceived = f;
  if (FPreviewImage) FPreviewImage->OnThumbnailImageReceived = std::move(f);
}

void TPreviewEngine::SetSyncCall(TPreviewSyncCall f) {
  // The modules below hold a copy of their own, so each has to be given the new one. The readers
  // that live in their lambdas take FSyncCall at the start of every job instead. A job reads it
  // without a lock, so set it while none is running.
  FSyncCall = std::move(f);
  if (FPreviewImage) FPreviewImage->SyncCall = FSyncCall;
  if (FPreviewText) FPreviewText->SyncCall = FSyncCall;
  if (FPreviewArchive) FPreviewArchive->SyncCall = FSyncCall;
  if (FPreviewExe) FPreviewExe->SyncCall = FSyncCall;
  if (FPreviewMedia) FPreviewMedia->SyncCall = FSyncCall;
}

void TPreviewEngine::SetReader(TPreviewType AType, TPreviewReaderGetData AReader) {
  // An empty reader removes the kind's own one, and its files are then left to the text fallback.
  // A type outside the table is ignored.
  if (static_cast<size_t>(AType) < FReaders.size()) FReaders[AType] = std::move(AReader);
}

// Without a sync call the function runs right here on the calling thread. False means it could not
// be run, which FillData treats as an abort.
bool TPreviewEngine::RunSync(const std::function<void()>& f) {
  if (!FSyncCall) {
    f();
    return true;
  }
  return FSyncCall(f);
}

// The return value tells only whether the job ran without an abort. True does not mean that
// something can be shown: for that, look at APreviewType and FData.Error.
bool TPreviewEngine::Preview(int32_t AFileIndex, TPreviewThreadTypes ATypes,
                             TPreviewType& APreviewType, TPreviewTypes AOnlyTypes,
                             const TOnPreviewGetData& AOnGetData) {
  FFileIndex = AFileIndex;
  FTypes = ATypes;
  FOnGetData = AOnGetData;
  FCanAbort.store(false);
  APreviewType = ptNone;
  // The edge of every reader: Qt's decoders, the media and document
  // libraries and the interface thread's calls may throw (memory that runs
  // out on a hostile size); the job then shows the bytes, with the reason.
  try {
    FillData(APreviewType, AOnlyTypes);
  } catch (const std::exception& e) {
    APreviewType = ptNone;
    // An exception without a message gets a fixed text, since an empty Error would read as no
    // error.
    FData.Error = *e.what() ? e.what() : "unknown error";
  }
  // Reached after an exception too, so whatever the callback captured is not held beyond the job.
  FOnGetData = nullptr;
  return !FCanAbort.load();
}

// Ends in one of four ways: the type that could be shown; ptIcon for a file that is absent, empty
// or too large; ptNone with a reason when reading or decoding failed; or ptNone without one, as
// for a kind that was not asked for.
void TPreviewEngine::FillData(TPreviewType& APreviewType, TPreviewTypes AOnlyTypes) {
  APreviewType = ptNone;
  // The found-file list grows on the interface thread and may move its
  // records while it does, so the name and size are read there, in the same
  // call that loads the bytes.
  bool wrong = true;
  bool loaded = false;
  bool tooLarge = false;
  std::string key;
  TPreviewType kind = ptNone;
  std::vector<uint8_t>& data = FData.Data;
  // Only the lookup and the loading happen inside this call; decoding comes after it, so the
  // interface thread is not held up by it. The lambda fills the locals above by reference and must
  // have finished when RunSync returns.
  const bool ran = RunSync([&] {
    try {
      TFile* f = Files ? Files->Get(FFileIndex) : nullptr;
      if (!f || f->FileInfo.aSize <= 0) return;
      wrong = false;
      const int64_t size = f->FileInfo.aSize;
      key = PreviewKey(f->FileInfo.strName);
      int64_t maxSize = 0, readSize = 0;
      GetPreviewType(key, size, kind, maxSize, readSize);
      // Leaves loaded false, so the job ends with ptNone and no error, and no bytes are read. With
      // a filter set, a file of unknown kind normally ends here too, before the text fallback.
      if (!AOnlyTypes.Empty() && !AOnlyTypes.Has(kind)) return;
      // Checked before reading, so a 65 MiB png, over its 64 MiB limit, costs no memory and ends
      // as an icon.
      if (maxSize != PREVIEW_NO_LIMIT && size > maxSize) {
        tooLarge = true;
        return;
      }
      if (LoadsNothing(kind)) {
        // Means ready to decode here, although Data is still empty: these readers get the file
        // index and fetch what they need.
        loaded = true;
        return;
      }
      if (FOnGetData) {
        // The callback is not told the read size, so it may return more than was planned; the cut
        // below holds it to the kind's limit.
        data = FOnGetData(FFileIndex);
      } else if (General) {
        General->GetFileData(data, *f, 0, readSize, -1);
      }
      // A source may hand back more than the kind allows; a reader never
      // sees more than the largest file of its kind.
      if (maxSize != PREVIEW_NO_LIMIT && static_cast<int64_t>(data.size()) > maxSize)
        data.resize(static_cast<size_t>(maxSize));
      loaded = !data.empty();
    } catch (const std::exception& e) {
      // Runs on the interface thread for this one: the reason stays with
      // the job instead of going into the event loop.
      data.clear();
      // loaded is still false at this point, so decoding is skipped and the job ends with ptNone
      // and this reason.
      FData.Error = *e.what() ? e.what() : "unknown error";
    }
  });
  if (!ran) {
    // The interface thread is going away: the job ends as if aborted.
    FCanAbort.store(true);
    return;
  }
  // A file too large to decode is not broken: it is shown by its type icon.
  if (wrong || tooLarge) {
    APreviewType = ptIcon;
    return;
  }
  if (!loaded || FCanAbort.load()) return;
  // A copy, because the text fallback may change it to ptText while the error check below still
  // needs the kind the name stood for. That check keeps a reason a reader has already set, and
  // reports nothing after an abort.
  TPreviewType got = kind;
  if (GetModuleData(got, key, AOnlyTypes)) {
    APreviewType = got;
  } else if (kind != ptNone && kind != ptIcon && static_cast<size_t>(kind) < FReaders.size() && FReaders[kind] &&
             !FCanAbort.load() && FData.Error.empty()) {
    // A file of a kind with a reader that gave nothing: its data is damaged
    // or not what its name says.
    FData.Error = "its contents cannot be decoded";
  }
}

// Runs the kind's own reader first and then the text reader on the same FData. AType changes only
// when the text reader succeeds after the first one failed; on false it is as it was passed in.
bool TPreviewEngine::GetModuleData(TPreviewType& AType, const std::string& AKey,
                                   TPreviewTypes AOnlyTypes) {
  const TOnPreviewCanAbort canAbort = [this] { return FCanAbort.load(); };
  bool ok = false;
  if (AType != ptNone && AType != ptIcon && static_cast<size_t>(AType) < FReaders.size() &&
      FReaders[AType])
    ok = FReaders[AType](FData, FFileIndex, AKey, FTypes, canAbort);
  if (ok) return true;
  // Whatever no reader could show may still be text.
  const bool wantsPicture = FTypes.Has(ptPreview) || FTypes.Has(ptThumbnail);
  // A job for details alone is not turned into text, nor is one limited to other kinds: with only
  // ptMail allowed, a broken eml gives false and not its raw text.
  if (!wantsPicture || (!AOnlyTypes.Empty() && !AOnlyTypes.Has(ptText))) return false;
  // The first reader may have run for long, so the abort flag is asked again before the second
  // begins.
  if (!FReaders[ptText] || FCanAbort.load()) return false;
  // The other kinds may have loaded the whole file, up to 128 MiB for a document; the text reader
  // gets no more than it would for a text file.
  if (static_cast<int64_t>(FData.Data.size()) > PREVIEW_TEXT_READ)
    FData.Data.resize(static_cast<size_t>(PREVIEW_TEXT_READ));
  if (FReaders[ptText](FData, FFileIndex, AKey, FTypes, canAbort)) {
    AType = ptText;
    return true;
  }
  return false;
}

// Empties the members one by one and does not assign a fresh TPreviewData, so the byte buffer can
// serve the next job. A new member of FData needs a line here, or its value shows up with the next
// file.
void TPreviewEngine::ClearData() {
  FData.PasswordProtected = false;
  // Has to come before the shrink, since only an emptied vector can give up its whole buffer;
  // clear alone keeps the capacity.
  FData.Data.clear();
  // The buffer is reused between jobs, but a 64 MiB picture's is not kept.
  if (FData.Data.capacity() > 4 * 1024 * 1024) FData.Data.shrink_to_fit();
  // Drops this reference to the pixels. QImage shares its data, so a copy handed out earlier stays
  // valid.
  FData.Bitmap = QImage();
  FData.Text.clear();
  FData.Details.clear();
  FData.Archive.clear();
  for (std::string& s : FData.Exe) s.clear();
  FData.Mail.clear();
  FData.Contact.clear();
  FData.TextEncoding = 0;
  FData.Error.clear();
}

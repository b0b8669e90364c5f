#include "preview/uPreview.h"

#include <algorithm>
#include <chrono>

#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "preview/uUiCall.h"

TPreview* Preview = nullptr;

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(50);
}

QImage ThumbnailImage(const TFileInfo& AFileInfo) {
  const auto* img = static_cast<const QImage*>(AFileInfo.Thumbnail.Image.get());
  return img ? *img : QImage();
}

void SetThumbnailImage(TFileInfo& AFileInfo, const QImage& AImage) {
  AFileInfo.Thumbnail.Image = std::make_shared<QImage>(AImage);
}

TPreview::TPreview() {
  FCaller = std::make_unique<TUiCaller>();
  FThreadEngine = std::make_unique<TPreviewEngine>();
  TUiCaller* caller = FCaller.get();
  FThreadEngine->SetSyncCall([caller](const std::function<void()>& f) { return caller->Call(f); });
  FThread = std::thread([this] { Execute(); });
}

TPreview::~TPreview() {
  try {
    Thumbnails.clear();
    FEngine.reset();
    FThreadEngine->AbortJob();
    {
      std::lock_guard<std::mutex> lock(FWaitLock);
      FTerminated = true;
    }
    FWaitCv.notify_all();
    // A thread waiting for the interface thread is released with "not run";
    // it then sees the end flag and leaves its loop.
    FCaller->Close();
    if (FThread.joinable()) FThread.join();
  } catch (const std::exception&) {
    // A destructor is an edge: a join that fails leaves nothing to tell.
  }
}

void TPreview::Wake() {
  {
    std::lock_guard<std::mutex> lock(FWaitLock);
    FWake = true;
  }
  FWaitCv.notify_all();
}

void TPreview::AbortRunning(TPreviewThreadType t) {
  if (FJobProcessing && FJobTypes.Has(t)) FThreadEngine->AbortJob();
}

void TPreview::ClearPreview() {
  Preview = -1;
  AbortRunning(ptPreview);
}

void TPreview::ClearThumbnails() {
  Thumbnails.clear();
  AbortRunning(ptThumbnail);
}

void TPreview::PausePreview() {
  PreviewPaused = true;
  AbortRunning(ptPreview);
}

void TPreview::PauseThumbnails() {
  ThumbnailsPaused = true;
  AbortRunning(ptThumbnail);
}

void TPreview::AddThumbnails(const std::vector<int32_t>& AFileNumbers, bool ToBegin) {
  std::vector<int32_t> add;
  for (int32_t n : AFileNumbers) {
    const TFile* f = Files ? Files->Get(n) : nullptr;
    if (!f || f->FileInfo.blnFolder || f->FileInfo.Thumbnail.Received) continue;
    if (std::find(Thumbnails.begin(), Thumbnails.end(), n) != Thumbnails.end()) continue;
    if (std::find(add.begin(), add.end(), n) != add.end()) continue;
    add.push_back(n);
  }
  Thumbnails.insert(ToBegin ? Thumbnails.begin() : Thumbnails.end(), add.begin(), add.end());
}

void TPreview::GetDetails(int32_t AFileIndex) {
  Details = AFileIndex;
  ApplicationProcessMessages(true);
}

void TPreview::FreeThumbnailEngine() { FEngine.reset(); }

void TPreview::RecordThumbnail(int32_t index, TPreviewType kind, TPreviewData& data) {
  TFile* f = Files ? Files->Get(index) : nullptr;
  if (!f || f->FileInfo.Thumbnail.Received) return;
  TThumbnail& t = f->FileInfo.Thumbnail;
  t.Received = true;
  t.Broken = kind == ptNone;
  t.PasswordProtected = data.PasswordProtected;
  if (kind != ptNone) {
    if (!data.Bitmap.isNull()) SetThumbnailImage(f->FileInfo, data.Bitmap);
    t.Text = data.Text;
  }
}

bool TPreview::GetThumbnail(int32_t AFileIndex, TPreviewTypes OnlyTypes,
                            const TOnPreviewGetData& OnGetData) {
  bool result = false;
  if (!FEngine) {
    FEngine = std::make_unique<TPreviewEngine>();
    FEngine->SetOnThumbnailImageReceived(OnThumbnailImageReceived);
  }
  TPreviewType kind = ptNone;
  if (FEngine->Preview(AFileIndex, {ptThumbnail}, kind, OnlyTypes, OnGetData) && Files &&
      !Files->IsWrongNumber(AFileIndex)) {
    const TFile* f = Files->Get(AFileIndex);
    if (!f->FileInfo.Thumbnail.Received) RecordThumbnail(AFileIndex, kind, FEngine->Data());
    result = kind != ptNone;
  }
  if (FEngine) FEngine->ClearData();
  return result;
}

// --- the thread ---

void TPreview::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FWaitLock);
      FWaitCv.wait_for(lock, kPollInterval, [this] { return FTerminated || FWake; });
      if (FTerminated) return;
      FWake = false;
    }
    // The thread's edge: what the interface thread's part of a job throws
    // comes back here; the job is dropped with its reason on the log, and
    // the thread serves the next one.
    try {
      TJob job;
      if (!FCaller->Call([&] { job = PickJob(); })) return;
      if (job.Index >= 0) DoJob(job);
    } catch (const std::exception& e) {
      qWarning("preview: a job failed: %s", e.what());
      FThreadEngine->ClearData();
      if (!FCaller->Call([&] { FJobProcessing = false; })) return;
    }
  }
}

TPreview::TJob TPreview::PickJob() {
  TJob job;
  if (!Files) return job;
  if (!PreviewPaused && !Files->IsWrongNumber(Preview)) {
    job.Index = Preview;
    job.Types = {ptPreview, ptDetails};
  } else if (!Files->IsWrongNumber(Details)) {
    job.Index = Details;
    job.Types = {ptDetails};
  } else if (!ThumbnailsPaused) {
    // A queued file that is gone (the list shrank) would never be delivered
    // and would hold up every thumbnail behind it: drop it here.
    while (!Thumbnails.empty() && Files->IsWrongNumber(Thumbnails.front()))
      Thumbnails.erase(Thumbnails.begin());
    if (!Thumbnails.empty()) {
      job.Index = Thumbnails.front();
      job.Types = {ptThumbnail};
    }
  }
  if (job.Index >= 0) {
    job.OnGetData = FOnGetData;
    FJobProcessing = true;
    FJobTypes = job.Types;
  }
  return job;
}

void TPreview::DoJob(const TJob& job) {
  TPreviewType kind = ptNone;
  // The engine keeps what its readers throw as the job's reason.
  const bool result = FThreadEngine->Preview(job.Index, job.Types, kind, {}, job.OnGetData);
  // Deliveries touch the requester's callbacks and the found-file records:
  // interface thread only, while this thread waits.
  FCaller->Call([&] { Deliver(job, kind, result); });
  FThreadEngine->ClearData();
  FCaller->Call([&] { FJobProcessing = false; });
}

void TPreview::Deliver(const TJob& job, TPreviewType kind, bool result) {
  TPreviewData& data = FThreadEngine->Data();
  if (job.Types.Has(ptDetails) && (job.Index == Details || job.Index == Preview) &&
      OnDetailsReceived) {
    const TOnDetailsReceived cb = OnDetailsReceived;
    cb(job.Index, data.Details);
    // Only the request just served is withdrawn: the details of another
    // file asked for meanwhile are still to come.
    if (Details == job.Index) Details = -1;
  }
  if (result && !PreviewPaused && job.Types.Has(ptPreview) && job.Index == Preview) {
    const TPreviewType shown = kind == ptNone ? ptHex : kind;
    if (OnPreviewReceived) {
      const TOnPreviewReceived cb = OnPreviewReceived;
      cb(job.Index, shown, &data);
    }
    Preview = -1;
  }
  if (result && !ThumbnailsPaused && job.Types.Has(ptThumbnail) && Files &&
      !Files->IsWrongNumber(job.Index)) {
    const TFile* f = Files->Get(job.Index);
    if (!f->FileInfo.Thumbnail.Received) {
      RecordThumbnail(job.Index, kind, data);
      if (OnThumbnailsUpdated) {
        const TOnThumbnailsUpdated cb = OnThumbnailsUpdated;
        cb();
      }
    }
    const auto it = std::find(Thumbnails.begin(), Thumbnails.end(), job.Index);
    if (it != Thumbnails.end()) Thumbnails.erase(it);
  }
}

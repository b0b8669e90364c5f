#pragma once
// The program's one preview coordinator. The interface asks for the preview
// of a found file, for its details, and queues files that need thumbnails;
// the preview thread wakes every 50 ms, serves the most urgent request on its
// own engine and hands the result back to the interface thread, where it
// reaches the requester's callbacks and, for thumbnails, the found file's
// record. Thumbnails can also be made at once on the calling thread.
//
// All request state lives on the interface thread: the preview thread picks
// its job through a synchronous call there, so the queue and the found-file
// list are never read while the interface changes them. The only state both
// threads touch is the engine's abort flag.
#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "preview/uPreviewEngine.h"

class TUiCaller;

using TOnPreviewReceived =
    std::function<void(int32_t AFileIndex, TPreviewType APreviewType, PPreviewData AData)>;
using TOnDetailsReceived = std::function<void(int32_t AFileIndex, const TDetails& ADetails)>;
using TOnThumbnailsUpdated = std::function<void()>;

// The picture of a recorded thumbnail (the engine keeps it as an opaque
// handle); a null image when there is none.
QImage ThumbnailImage(const TFileInfo& AFileInfo);
void SetThumbnailImage(TFileInfo& AFileInfo, const QImage& AImage);

class TPreview {
 public:
  // Made on the interface thread (a Qt application must exist); the thread
  // starts at once.
  TPreview();
  // Aborts the running job, releases a thread that waits on the interface
  // thread, and waits for the thread to end before anything it uses goes.
  ~TPreview();
  TPreview(const TPreview&) = delete;
  TPreview& operator=(const TPreview&) = delete;

  void ClearPreview();
  void ClearThumbnails();
  void AddThumbnails(const std::vector<int32_t>& AFileNumbers, bool ToBegin);
  bool GetThumbnail(int32_t AFileIndex, TPreviewTypes OnlyTypes, const TOnPreviewGetData& OnGetData);
  void FreeThumbnailEngine();
  void GetDetails(int32_t AFileIndex);
  void PausePreview();
  void ResumePreview() { PreviewPaused = false; }
  void PauseThumbnails();
  void ResumeThumbnails() { ThumbnailsPaused = false; }
  // A job is running on the thread.
  bool Processing() const { return FJobProcessing; }

  void SetOnGetData(TOnPreviewGetData f) { FOnGetData = std::move(f); }
  const TOnPreviewGetData& OnGetData() const { return FOnGetData; }

  // Requests, written and read on the interface thread only.
  int32_t Preview = -1;
  int32_t Details = -1;
  std::vector<int32_t> Thumbnails;
  bool PreviewPaused = false;
  bool ThumbnailsPaused = false;
  TOnThumbnailImageReceived OnThumbnailImageReceived;
  TOnPreviewReceived OnPreviewReceived;
  TOnDetailsReceived OnDetailsReceived;
  TOnThumbnailsUpdated OnThumbnailsUpdated;
  // Who set the two callbacks last (a host frame), so that a host going away
  // clears only its own.
  const void* CallbackOwner = nullptr;

  // Tests: wakes the thread now instead of at its next 50 ms tick.
  void Wake();

 private:
  struct TJob {
    int32_t Index = -1;
    TPreviewThreadTypes Types;
    TOnPreviewGetData OnGetData;
  };
  void Execute();
  TJob PickJob();  // interface thread
  void DoJob(const TJob& job);
  void Deliver(const TJob& job, TPreviewType kind, bool result);  // interface thread
  void RecordThumbnail(int32_t index, TPreviewType kind, TPreviewData& data);
  void AbortRunning(TPreviewThreadType t);

  std::unique_ptr<TUiCaller> FCaller;
  std::unique_ptr<TPreviewEngine> FThreadEngine;
  std::unique_ptr<TPreviewEngine> FEngine;  // the synchronous thumbnails'
  TOnPreviewGetData FOnGetData;
  // The running job, as seen from the interface thread.
  bool FJobProcessing = false;
  TPreviewThreadTypes FJobTypes;

  std::mutex FWaitLock;
  std::condition_variable FWaitCv;
  bool FTerminated = false;  // under FWaitLock
  bool FWake = false;        // under FWaitLock
  std::thread FThread;
};

extern TPreview* Preview;

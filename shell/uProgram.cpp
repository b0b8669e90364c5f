#include "shell/uProgram.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTexts.h"
#include "engine/uFunctions.h"
#include "preview/uChangeFirstCluster.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "kit/uControls.h"
#include "shell/uLooks.h"
#include "kit/uApplication.h"
#include "kit/uLanguage.h"
#include "shell/uLinks.h"
#include "shell/uMain.h"
#include "shell/uProgramInstance.h"
#include "shell/uProgress.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "shell/uSplash.h"
#include "kit/uUIHelpers.h"

TProgramServices::TProgramServices() {
  engine_ = std::make_unique<TEngineServices>();
  // Many records placed at the end of a search are placed under the modal
  // progress window, whose cancel button stops the analysis.
  TProgressWindow window;
  window.IsVisible = [] { return IsProgressVisible(); };
  window.SetValue = [](double v) { SetProgressValue(v); };
  window.Run = [](const std::string& header, const std::function<void()>& job) {
    RunWithProgress(nullptr, QString::fromStdString(header), job, [] { AnalyseRunning = false; });
  };
  engine_->drives().Readers.SetProgressWindow(window);
}

TProgramServices::~TProgramServices() = default;

int RunProgram(int argc, char** argv) {
  TProgramServices services;
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  // Both tests come before the application object: a helper start must end
  // without a window, even where there is no display to open.
  if (IsRunFromArchive(false)) {
    TApplication app(argc, argv);
    IsRunFromArchive(true);
    return 0;
  }
  if (IsHelperInstance(args)) return 0;
  // A bare image path relative to where this start was made would be read
  // by a running instance from its own folder: it is handed over whole.
  if (args.size() > 1 && !args.at(1).startsWith('-') && QFileInfo(args.at(1)).isRelative() &&
      QFileInfo::exists(args.at(1)))
    args[1] = QFileInfo(args.at(1)).absoluteFilePath();
  // One program per user: a second start hands its argument over and ends
  // here, before it opens any window.
  auto instance = std::make_unique<TProgramInstance>();
  ProgramInstance = instance.get();
  if (!instance->CanInitialize(args)) return 0;

  TApplication app(argc, argv);
  instance->StartListening();
  instance->SetDeviceSource(CreateUdevDeviceSource());
  QApplication::setApplicationName(QStringLiteral("quenmark"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quenmark 6.8"));
  SetProcessMessagesHook([] { QCoreApplication::processEvents(); });
  InstallEngineTextSource();
  SetTaskbarProgress(CreateDBusTaskbarProgress());
  ApplyDesktopLook();

  // The icon services and the preview coordinator live as long as the
  // application object; the main window goes before them.
  TIconServices iconServices;
  auto preview = std::make_unique<TPreview>();
  Preview = preview.get();
  InstallChangeFirstCluster([] { OpenHelpTopic(QString()); });

  int code = 0;
  {
    ShowSplash();
    LoadSettings();
    TfMain main;
    instance->SetCommandClosure([&main](const QString& text) { main.DoFileCommand(text); });
    instance->SetDeviceClosure([&main](bool arrival) { main.DoDeviceChanged(arrival); });
    code = app.exec();
    instance->SetCommandClosure(nullptr);
    instance->SetDeviceClosure(nullptr);
    SetAppCursor(0);
  }
  instance.reset();
  Preview = nullptr;
  preview.reset();
  SetTaskbarProgress(nullptr);
  SetTextSource(nullptr);
  SetProcessMessagesHook(nullptr);
  return code;
}

// ConsoleOptions: what the options page and the export and import commands change. Each
// choice is stored in "history.ini" at once and takes effect in the run time: the
// language, the log files, the toolbar, and the sound input (the default microphone,
// the microphone volumes, the capture devices), which the sound-card capture and the
// seats read through SoundInputSettings.
//
// Threads: the window thread, except the SoundInputSettings methods,
// GetDefaultMicrophoneSource and GetCaptureDeviceNames, which the seats and the audio
// thread call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/control/run_time_options.h"
#include "orvanta/media/sound_input_settings.h"
#include "orvanta/store/microphone_settings.h"
#include "platform/change_notice.h"

namespace orvanta {

class ConfigDatabase;
class ReportErrorThread;
class ReportInfo;

class ConsoleOptions final : public SoundInputSettings {
public:
    ConsoleOptions(const RunTimeOptions& options, ConfigDatabase& database,
                   platform::NoticedValue<std::int32_t>& language);

    // The creation's values, before the reports exist.
    void Reset();
    void Restore(bool logSwitch, const std::string& defaultMicrophoneSource,
                 const std::vector<std::pair<std::string, std::int32_t>>& microphoneVolumes);
    // The reports whose files follow the log switch, and where failures are reported.
    void SetReports(std::vector<ReportInfo*> fileReports, ReportErrorThread* errorReport);

    // [SYSTEM] Language (0 automatic, 1 Chinese, 2 English) and LanguageIndex by it.
    void SelectLanguage(std::int32_t stored);
    void SetDefaultMicrophoneSource(const std::string& deviceName);
    std::string GetDefaultMicrophoneSource() const;
    // Button 1 to 10 of [Toolbar].
    void SetToolbarButtonShown(int button, bool shown);
    void SetLogSwitch(bool on);
    bool GetLogSwitch() const { return LogSwitch; }

    // The text the operator is shown afterwards.
    std::string ExportConfiguration(const std::string& folder);
    std::string ImportConfiguration(const std::string& folder);

    // The capture devices' names as the sound system lists them now.
    std::vector<std::string> GetCaptureDeviceNames();
    // The names after the sound system looked for devices again (slow: for a page that
    // shows the list, never for a broadcast).
    std::vector<std::string> RescanCaptureDeviceNames();
    std::int32_t GetMicrophoneVolume(const std::string& deviceName) override;
    std::int32_t FindCaptureDeviceIndex(const std::string& deviceName) override;
    MicrophoneInfoTable& GetMicrophoneVolumes() { return MicrophoneVolumes; }
    CaptureDeviceList& GetCaptureDevices() { return CaptureDevices; }

private:
    const RunTimeOptions& Options;
    ConfigDatabase& Database;
    platform::NoticedValue<std::int32_t>& LanguageIndex;
    std::vector<ReportInfo*> FileReports;
    ReportErrorThread* ErrorReport = nullptr;
    bool LogSwitch = false;
    mutable std::mutex MicrophoneLock;  // DefaultMicrophoneSource
    std::string DefaultMicrophoneSource;
    MicrophoneInfoTable MicrophoneVolumes;
    CaptureDeviceList CaptureDevices;
};

}  // namespace orvanta

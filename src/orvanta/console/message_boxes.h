// The console's message boxes, folder picker and one-line prompts behind a small
// interface, so tests answer them without a modal loop.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "orvanta/control/console_host.h"
#include "orvanta/store/store_texts.h"

class QWidget;

namespace orvanta {

struct RunTimeRecords;

// The pickers' own texts, in the interface language (Qt adds its buttons and columns in
// the same language). The sound files the pickers offer and the pages take:
inline constexpr BilingualText kSoundFileFilters{"wave files (*.wav);;MP3 files (*.mp3)",
                                                 "WAV 音檔 (*.wav);;MP3 音檔 (*.mp3)"};
// The conversion tool's target and the broadcast log's export.
inline constexpr BilingualText kSaveFileTitle{"Save file", "儲存檔案"};
inline constexpr BilingualText kWaveFileFilter{"Wave files (*.wav)", "WAV 音檔 (*.wav)"};
inline constexpr BilingualText kCsvFileFilter{"CSV files (*.csv)", "CSV 檔案 (*.csv)"};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A message with one OK button (Plain: no icon).
    virtual void Show(QWidget* parent, MessageKind kind, const QString& text) = 0;
    // OK and Cancel, Cancel the default, the stop icon; true for OK.
    virtual bool OkCancel(QWidget* parent, const QString& text, const QString& caption) = 0;
    // A warning with Yes and No; true for Yes.
    virtual bool YesNo(QWidget* parent, const QString& text) = 0;
    // A folder picker opened on `start` (the home folder when that is no folder); empty
    // when the operator cancels.
    virtual QString PickFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // A one-line prompt; nothing when the operator cancels.
    virtual std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                             const QString& text) = 0;
    // The open-file picker with the given filters ("wave files (*.wav);;..."), opened on
    // `folder` (the home folder when that is no folder); empty when the operator cancels.
    virtual QString PickFile(QWidget* parent, const QString& filters, const QString& folder) = 0;
    // The save-file picker titled `title` (filters as above; `suffix` is added to a name
    // typed without one), opened on `proposed` (a path, or empty: the home folder); it asks
    // before a file is overwritten. Empty when the operator cancels. Boxes that never save
    // answer as a cancel.
    virtual QString PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                                 const QString& proposed);
};

// An information box with `message`, when there is one (most store calls answer an empty
// text on success).
void ShowIfAny(MessageBoxes& boxes, QWidget* parent, const std::string& message);

// The sound-file picker of the pages (wave and MP3 files), opened on the program's
// "Music" folder, where the system's sounds live.
QString PickSoundFile(MessageBoxes& boxes, QWidget* parent, const RunTimeRecords& records);

// The real boxes (QMessageBox, QFileDialog, QInputDialog; modal). The file and folder
// pickers are Qt's own, so their texts follow the program's language (Qt's translations
// installed with the program's), not the desktop's.
class QtMessageBoxes final : public MessageBoxes {
public:
    void Show(QWidget* parent, MessageKind kind, const QString& text) override;
    bool OkCancel(QWidget* parent, const QString& text, const QString& caption) override;
    bool YesNo(QWidget* parent, const QString& text) override;
    QString PickFolder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& text) override;
    QString PickFile(QWidget* parent, const QString& filters, const QString& folder) override;
    QString PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                         const QString& proposed) override;
};

}  // namespace orvanta

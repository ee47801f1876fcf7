/*
 * Runs modal Qt dialogs and reduces each outcome to a plain value: a bool, a path that is empty on
 * cancel, or an optional text. Each call builds its dialog on the stack and blocks until the
 * operator answers. The three pickers share one path: ExistingFolderOrHome chooses the start
 * folder, UseQtDialog prepares the widgets and the list's texts, and Chosen runs the dialog and
 * extracts the result. ShowIfAny and PickSoundFile go through the MessageBoxes interface, so they
 * work with whichever implementation the caller passes.
 */
#include "orvanta/console/message_boxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSplitter>
#include <QTreeView>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_records.h"

namespace orvanta {

void QtMessageBoxes::Show(QWidget* parent, MessageKind kind, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    // There is no default branch, so a new MessageKind needs its own case here; without one the
    // box would appear with no icon.
    switch (kind) {
        case MessageKind::Plain:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    box.exec();
}

bool QtMessageBoxes::OkCancel(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
    // Escape and the window's close button count as Cancel in Qt, so only an explicit OK gives
    // true.
    return box.exec() == QMessageBox::Ok;
}

}  // namespace orvanta

namespace orvanta {

// Escape answers No, the only button with a rejecting role. Unlike OkCancel, no default button is
// named, so Qt picks it from the button roles.
bool QtMessageBoxes::YesNo(QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    box.setText(text);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// An empty path, a missing one and one that names a file all lead to the home folder.
QString ExistingFolderOrHome(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// The picker's list shows sizes, kinds and times in the console's own forms ("46.92 KiB",
// "WAV audio", "2026/05/06 07:50") and language, not in the desktop's, which may not be the
// console's (the desktop's file kinds would stay in its language).
class PickerListTexts final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Replaces only the displayed text of the size, kind and date columns; icons, alignment and
    // other roles pass through unchanged. The date is handled before the folder test, so folders
    // show their time too, while their size stays blank.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || index.column() == kName) {
            return QIdentityProxyModel::data(index, role);
        }
        const QModelIndex file = mapToSource(index);
        if (index.column() == kDate) return files->lastModified(file).toString("yyyy/MM/dd hh:mm");
        // A folder's kind is Qt's own word, translated with the console's.
        if (files->isDir(file)) return index.column() == kSize ? QVariant(QString()) : QIdentityProxyModel::data(index, role);
        // The C locale fixes the decimal point and the units whatever the desktop uses: 48046
        // bytes / 1024 gives "46.92 KiB".
        if (index.column() == kSize) return QLocale::c().formattedDataSize(files->size(file));
        // Of the model's four columns only the kind, column 2, is left at this point. The name is
        // read from column 0 of the same row.
        return FileKind(files->fileName(file.siblingAtColumn(kName)));
    }

    // Derives the kind from the name alone. MatchExtension keeps Qt from opening the file, which
    // matters because the view asks for this text whenever it paints. "alarm.wav" becomes "WAV
    // audio", "notes.txt" becomes "TXT file", and a name without a suffix is just "File".
    static QString FileKind(const QString& name) {
        const QString suffix = QFileInfo(name).suffix().toUpper();
        if (suffix.isEmpty()) return QCoreApplication::translate("FilePicker", "File");
        const bool sound = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().startsWith("audio/");
        return (sound ? QCoreApplication::translate("FilePicker", "%1 audio")
                      : QCoreApplication::translate("FilePicker", "%1 file"))
            .arg(suffix);
    }

    static constexpr int kName = 0;
    static constexpr int kSize = 1;
    static constexpr int kDate = 3;
};

// Once the folder is listed, the size, type and date columns take the width of what they
// hold and the places on the left the width of their names (within a third of the
// picker), so that no column is cut.
void FitPickerColumns(QFileDialog& dialog) {
    // These are the object names Qt gives the widgets inside its own dialog. They are not part of
    // its documented interface, so each result is tested and a missing widget only skips its
    // adjustment.
    auto* list = dialog.findChild<QTreeView*>("treeView");
    auto* places = dialog.findChild<QListView*>("sidebar");
    auto* splitter = dialog.findChild<QSplitter*>("splitter");
    if (list != nullptr) {
        for (int column = 1; column < list->model()->columnCount(); ++column) list->resizeColumnToContents(column);
    }
    if (places != nullptr && splitter != nullptr && splitter->count() == 2) {
        const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
        const int wanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 8;
        // The sum of both parts stays the same, so only the divider moves. With a total of 720 and
        // a wanted width of 300, the left part gets 240 and the list 480.
        const int left = qMin(wanted, total / 3);
        splitter->setSizes({left, total - left});
    }
}

// Qt's own dialog: the desktop's would speak the desktop's language. Wide enough for its
// four columns.
void UseQtDialog(QFileDialog& dialog) {
    // Has to come first: the lookups here and in FitPickerColumns find their targets only among
    // the widgets of Qt's own dialog. The proxy is a child of the dialog and is deleted with it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new PickerListTexts(&dialog));
    dialog.resize(760, 460);
    if (auto* files = dialog.findChild<QFileSystemModel*>()) {
        // Folders are read in the background, so the widths can be measured only after this
        // signal, which comes again for further folders the operator opens. Capturing the dialog
        // by reference works because it is also the connection's context, so the connection ends
        // with it.
        QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog, [&dialog] { FitPickerColumns(dialog); });
    }
}

// Blocks until the dialog closes. Only the first path is returned, which suffices because the
// pickers use single-selection modes.
QString Chosen(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QString QtMessageBoxes::PickFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, ExistingFolderOrHome(start));
    UseQtDialog(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt honours this option only in Directory mode, so it depends on the mode set just above.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    return Chosen(dialog);
}

std::optional<QString> QtMessageBoxes::InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                                 const QString& text) {
    // The flag separates an empty text confirmed with OK, returned as an empty string, from a
    // cancel, returned as nullopt; the string alone would look empty in both cases.
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

}  // namespace orvanta

namespace orvanta {

QString QtMessageBoxes::PickFile(QWidget* parent, const QString& filters, const QString& folder) {
    QFileDialog dialog(parent, QString(), ExistingFolderOrHome(folder), filters);
    UseQtDialog(dialog);
    // In this mode the dialog does not accept a typed name that doesn't exist.
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Chosen(dialog);
}

// Both the filter language and the start folder come from the records at the time of the call, so
// a later change to either applies to the next picker.
QString PickSoundFile(MessageBoxes& boxes, QWidget* parent, const RunTimeRecords& records) {
    return boxes.PickFile(parent, QString::fromUtf8(PickText(kSoundFileFilters, records.Language())),
                          QString::fromStdString(records.MiscInfo.GetMusicFolder()));
}

}  // namespace orvanta

namespace orvanta {

void ShowIfAny(MessageBoxes& boxes, QWidget* parent, const std::string& message) {
    if (!message.empty()) boxes.Show(parent, MessageKind::Information, QString::fromStdString(message));
}

// Having a body instead of being pure lets an implementation without a save picker leave it out;
// callers then see the same empty answer as after a cancel.
QString MessageBoxes::PickSaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) { return {}; }

QString QtMessageBoxes::PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                                     const QString& proposed) {
    QFileDialog dialog(parent, title, ExistingFolderOrHome(QString()), filters);
    UseQtDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    // The folder is set before the name because a bare file name is resolved against the dialog's
    // current folder. A proposal of "/data/log.csv" opens /data with "log.csv" filled in; if /data
    // doesn't exist, the home folder opens with the same name.
    if (!proposed.isEmpty()) {
        const QFileInfo info(proposed);
        dialog.setDirectory(ExistingFolderOrHome(info.absolutePath()));
        dialog.selectFile(info.fileName());
    }
    return Chosen(dialog);
}

}  // namespace orvanta

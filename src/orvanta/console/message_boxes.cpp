#include "orvanta/console/message_boxes.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_records.h"

namespace orvanta {

void QtMessageBoxes::Show(QWidget* parent, MessageKind kind, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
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
    return box.exec() == QMessageBox::Ok;
}

}  // namespace orvanta

namespace orvanta {

bool QtMessageBoxes::YesNo(QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromUtf8(texts::kProgramCaption));
    box.setText(text);
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

QString ExistingFolderOrHome(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

// Qt's own dialog: the desktop's would speak the desktop's language.
void UseQtDialog(QFileDialog& dialog) { dialog.setOption(QFileDialog::DontUseNativeDialog, true); }

QString Chosen(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QString QtMessageBoxes::PickFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, ExistingFolderOrHome(start));
    UseQtDialog(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    return Chosen(dialog);
}

std::optional<QString> QtMessageBoxes::InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                                 const QString& text) {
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
    dialog.setFileMode(QFileDialog::ExistingFile);
    return Chosen(dialog);
}

QString PickSoundFile(MessageBoxes& boxes, QWidget* parent, const RunTimeRecords& records) {
    return boxes.PickFile(parent, kSoundFileFilters, QString::fromStdString(records.MiscInfo.GetMusicFolder()));
}

}  // namespace orvanta

namespace orvanta {

void ShowIfAny(MessageBoxes& boxes, QWidget* parent, const std::string& message) {
    if (!message.empty()) boxes.Show(parent, MessageKind::Information, QString::fromStdString(message));
}

QString MessageBoxes::PickSaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) { return {}; }

QString QtMessageBoxes::PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                                     const QString& proposed) {
    QFileDialog dialog(parent, title, ExistingFolderOrHome(QString()), filters);
    UseQtDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (!proposed.isEmpty()) {
        const QFileInfo info(proposed);
        dialog.setDirectory(ExistingFolderOrHome(info.absolutePath()));
        dialog.selectFile(info.fileName());
    }
    return Chosen(dialog);
}

}  // namespace orvanta

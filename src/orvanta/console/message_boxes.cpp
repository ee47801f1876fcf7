#include "orvanta/console/message_boxes.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "orvanta/control/console_texts.h"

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

QString QtMessageBoxes::PickFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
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

QString QtMessageBoxes::PickFile(QWidget* parent, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

}  // namespace orvanta

namespace orvanta {

void ShowIfAny(MessageBoxes& boxes, QWidget* parent, const std::string& message) {
    if (!message.empty()) boxes.Show(parent, MessageKind::Information, QString::fromStdString(message));
}

QString MessageBoxes::PickSaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) { return {}; }

QString QtMessageBoxes::PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                                     const QString& proposed) {
    QFileDialog dialog(parent, title, QString(), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (!proposed.isEmpty()) {
        const QFileInfo info(proposed);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace orvanta

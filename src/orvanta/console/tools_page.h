// ToolsSheet: converts a sound file into a wave file the system plays, through sox.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

class TToolsSheet final : public QWidget {
    Q_OBJECT

public:
    TToolsSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);
    void spSkinXFormButton1Click();
    void spSkinTrackBar5Change();
    // How long one conversion may take.
    std::int64_t TimeoutMs = 600000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QLineEdit* spSkinEdit22 = nullptr;
    QLineEdit* spSkinEdit23 = nullptr;
    QSlider* spSkinTrackBar5 = nullptr;
    QLabel* spSkinShadowLabel6 = nullptr;
    QPushButton* spSkinXFormButton1 = nullptr;
    // The target the save dialog returned after it asked about replacing it; any other
    // existing target is asked about before a conversion.
    QString confirmedTarget_;
};

}  // namespace orvanta

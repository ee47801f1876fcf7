/*
 * Lets an operator pick a sound file, a target wave file and a level, then has the conversion done
 * and shows how it ended. Double-clicks on the two edits arrive through the event filter and open
 * the file dialogs, while paths may also be typed in by hand. The button handler reads both edits
 * and the slider when it is clicked. A remembered target path links the save dialog to the button
 * handler, so that a replacement agreed to in the dialog is not asked about twice.
 */
#include "orvanta/console/tools_page.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <filesystem>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/seat/wave_tool.h"

namespace orvanta {
namespace {

// A dangling symbolic link counts: replacing it is replacing something.
bool Exists(const QString& path) {
    // The error_code overload reports a failed lookup through its argument instead of throwing, so
    // an odd path typed into an edit cannot raise an exception in a click handler.
    std::error_code error;
    return !path.isEmpty() && std::filesystem::exists(std::filesystem::symlink_status(path.toStdString(), error));
}

}  // namespace

TToolsSheet::TToolsSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("ToolsSheet");
    spSkinEdit22 = Named<QLineEdit>("spSkinEdit22", this);
    spSkinEdit23 = Named<QLineEdit>("spSkinEdit23", this);
    spSkinTrackBar5 = Named<QSlider>("spSkinTrackBar5", this);
    spSkinTrackBar5->setOrientation(Qt::Horizontal);
    spSkinTrackBar5->setRange(-60, 60);
    spSkinTrackBar5->setValue(0);
    spSkinShadowLabel6 = Named<QLabel>("spSkinShadowLabel6", this);
    spSkinXFormButton1 = Named<QPushButton>("spSkinXFormButton1", this);
    spSkinXFormButton1->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    spSkinXFormButton1->setToolTip(QString::fromUtf8("轉檔"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(Named<QLabel>("spSkinShadowLabel3", this), 0, 0);
    layout->addWidget(spSkinEdit22, 0, 1);
    layout->addWidget(Named<QLabel>("spSkinShadowLabel4", this), 1, 0);
    layout->addWidget(spSkinEdit23, 1, 1);
    layout->addWidget(Named<QLabel>("spSkinShadowLabel5", this), 2, 0);
    layout->addWidget(spSkinTrackBar5, 2, 1);
    layout->addWidget(spSkinShadowLabel6, 2, 2);
    layout->addWidget(spSkinXFormButton1, 3, 1, Qt::AlignLeft);
    layout->setRowStretch(4, 1);
    // QLineEdit has no double-click signal, so the page watches both edits itself in eventFilter.
    spSkinEdit22->installEventFilter(this);
    spSkinEdit23->installEventFilter(this);
    connect(spSkinTrackBar5, &QSlider::valueChanged, this, &TToolsSheet::spSkinTrackBar5Change);
    connect(spSkinXFormButton1, &QPushButton::clicked, this, &TToolsSheet::spSkinXFormButton1Click);
    // The slider already stood at 0 before the connection was made, so no signal has filled the
    // label yet; this call writes the first "0 DB".
    spSkinTrackBar5Change();
}

bool TToolsSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonDblClick) return QWidget::eventFilter(watched, event);
    if (watched == spSkinEdit22) {
        // The source may be anywhere: the picker opens on the top of the file tree.
        const QString file = boxes_.PickFile(this, PickQ(kSoundFileFilters, records_.Language()), QDir::rootPath());
        if (!file.isEmpty()) spSkinEdit22->setText(file);
        // Returning true keeps the double-click from the edit, which would otherwise select a
        // word, and this holds for a cancelled dialog too. The edit then keeps its old path.
        return true;
    }
    if (watched == spSkinEdit23) {
        // Proposed: the source's name with its last four characters made ".wav" (song.mp3 ->
        // song.wav), in the source's folder.
        const QString source = spSkinEdit22->text();
        // chopped() needs a count between 0 and the length, hence the qMin: a source of "abc"
        // loses 3 characters, not 4, and gives ".wav". An empty source proposes no name at all.
        const QString proposed = source.isEmpty() ? QString() : source.chopped(qMin<qsizetype>(4, source.size())) + ".wav";
        const std::int32_t language = records_.Language();
        const QString file =
            boxes_.PickSaveFile(this, PickQ(kSaveFileTitle, language), PickQ(kWaveFileFilter, language), "wav", proposed);
        if (!file.isEmpty()) {
            spSkinEdit23->setText(file);
            // Only a file that exists now was asked about by the dialog. For a new name the memory
            // stays empty, so if such a file appears before the conversion starts, the button
            // handler still asks.
            confirmedTarget_ = Exists(file) ? file : QString();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TToolsSheet::spSkinTrackBar5Change() {
    const QString text = QString::number(spSkinTrackBar5->value()) + " DB";
    spSkinShadowLabel6->setText(text);
    spSkinTrackBar5->setToolTip(text);
}

void TToolsSheet::spSkinXFormButton1Click() {
    const std::int32_t language = records_.Language();
    const QString source = spSkinEdit22->text();
    const QString target = spSkinEdit23->text();
    // Comes before the replace question, since agreeing to replace the source with itself would
    // make no sense.
    if (IsSameFile(source.toStdString(), target.toStdString())) {
        boxes_.Show(this, MessageKind::Plain, PickQ(texts::kTargetIsSource, language));
        return;
    }
    // The comparison is by exact text: once the operator edits the path after the dialog, it no
    // longer matches and an existing target is asked about here.
    if (target != confirmedTarget_ && Exists(target) &&
        !boxes_.YesNo(this, target + PickQ(texts::kReplaceTarget, language))) {
        return;
    }
    // A later conversion onto the same file replaces this one's result: it is asked again.
    confirmedTarget_.clear();
    // The callback below runs pending events during the conversion, so a second click could enter
    // this handler again while the first is still in it; the disabled button prevents that. Source
    // and target were copied above, so typing in the edits meanwhile does not affect this run.
    spSkinXFormButton1->setEnabled(false);
    const ConversionResult result =
        ConvertWaveReplacing(SoxProgram(records_.Database.ProgramFolder()), spSkinTrackBar5->value(),
                             source.toStdString(), target.toStdString(), TimeoutMs, [] { QApplication::processEvents(); });
    spSkinXFormButton1->setEnabled(true);
    QString message;
    switch (result.End) {
        case ConversionEnd::Finished: message = PickQ(texts::kConversionFinished, language); break;
        case ConversionEnd::NotStarted: message = PickQ(texts::kSoxNotStarted, language); break;
        case ConversionEnd::Failed: message = PickQ(texts::kSoxFailed, language) + QString::number(result.ExitCode); break;
        case ConversionEnd::TimedOut: message = PickQ(texts::kSoxTimedOut, language); break;
        case ConversionEnd::SameFile: message = PickQ(texts::kTargetIsSource, language); break;
        case ConversionEnd::Incomplete: message = PickQ(texts::kConversionIncomplete, language); break;
        case ConversionEnd::NotReplaced: message = PickQ(texts::kTargetNotReplaced, language); break;
    }
    const bool finished = result.End == ConversionEnd::Finished;
    // Each ending other than Finished gets a second line telling that the target was left as it
    // was, so a new ConversionEnd value must keep that true or be excluded here.
    if (!finished) message += "\n" + PickQ(texts::kTargetUnchanged, language);
    boxes_.Show(this, finished ? MessageKind::Information : MessageKind::Error, message);
}

}  // namespace orvanta

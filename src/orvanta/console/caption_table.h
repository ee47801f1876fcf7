// The main window's captions: one entry per component and property, with the English
// text as the translation source. The Traditional Chinese texts live in
// translations/orvanta_zh_TW.ts (context: the page, disambiguation: the component), so
// they are kept with Qt Linguist; ApplyCaptions writes the texts of the installed
// language into whichever of the components exist.
#pragma once

#include <QString>
#include <span>

class QObject;

namespace orvanta {

enum class CaptionKind {
    Text,      // a label's, button's, check box's or action's text, a group box's or menu's title
    Hint,      // a toolbar button's tool tip
    Clear,     // emptied in both languages
    Item0,     // the first and second item of a combo box
    Item1,
    Presence,  // the earthquake page's state label, by the alarm folder's presence
    Absence,
};

struct CaptionSource {
    const char* Source;
    const char* Disambiguation;
};

struct Caption {
    const char* Page;  // the page (or menu, toolbar) the component sits on: the context
    const char* Component;
    CaptionKind Kind;
    CaptionSource Text;
};

std::span<const Caption> CaptionTable();

// The entry's text in the installed language.
QString CaptionText(const Caption& caption);

// Writes every entry into the component of that name under `root`; components that do
// not exist (pages still to come) are skipped. `presence` picks the earthquake label.
void ApplyCaptions(QObject& root, bool presence);

}  // namespace orvanta

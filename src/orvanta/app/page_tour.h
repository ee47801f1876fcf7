// A tour of the console for review: a small sample site (stations, groups, schedules,
// log rows, peer hosts, ATA accounts, chosen targets) and every page and dialog shown in
// English and in Traditional Chinese. The screenshot tool saves what the tour shows; the
// console's tests check it.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace orvanta {

class TMainForm;

namespace tour {

// Fills the database of a created, logged-in window with the sample site and picks the
// live pages' targets, so the pages have something to show.
void AddSampleSite(TMainForm& form);

// Shows each page of the page control, then the dialogs, first in English ("en") then in
// Traditional Chinese ("zh_TW"), and hands each to `visit` laid out as it would be
// painted: the window or dialog, the language's folder name and the picture's name. The
// window is left in English.
void VisitEveryPage(TMainForm& form,
                    const std::function<void(QWidget& shown, const QString& language, const QString& name)>& visit);

}  // namespace tour
}  // namespace orvanta

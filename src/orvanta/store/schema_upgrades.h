// The seven start-up upgrades that bring an older "Config.a" to the current layout. Each
// takes the database lock, opens and closes the database itself, may run on every start
// (an upgraded database is left as it is) and returns false when a step failed; they
// show and report nothing, the start-up shows its one message for all of them.
#pragma once

#include <string>

#include "orvanta/store/database.h"

namespace orvanta {

// Adds PromptMusic, EndMusic, Volume (default 35) and DefaultVolume (default 'true') to a
// DMZ of exactly four columns. More columns: nothing to do. Fewer, or no DMZ: false.
bool UpgradeDmzTable(ConfigDatabase& database);
// Creates AtaList when the database has none; an existing one is left as it is.
bool CreateAtaListTable(ConfigDatabase& database);
bool CreateSystemLogsTable(ConfigDatabase& database);
// Adds PlanMusic2 and PlanMusic3 to each schedule table that has exactly its older
// number of columns (PlanDay 27, PlanMonthy 21, PlanNow 16, PlanOne 18, PlanToday 18);
// a table with more counts as upgraded, one with fewer makes the result false while the
// other tables are still upgraded.
bool UpgradePlanMusicColumns(ConfigDatabase& database);
bool CreateBroadcastLogTable(ConfigDatabase& database);
// Writes every one-character RunDay of PlanMonthy with a leading '0'.
bool UpgradeMonthlyRunDay(ConfigDatabase& database);
// Adds PlanDate to a PlanToday of 20 columns and sets it to yesterday's date in every
// row, so no older today schedule runs before the operator saves it again.
bool UpgradeTodayPlanDate(ConfigDatabase& database);

// The seven in the start-up order, in one transaction; stops at the first that fails
// and then changes nothing. `error` (when given) names the failed step and the reason.
bool RunSchemaUpgrades(ConfigDatabase& database, std::string* error = nullptr);

}  // namespace orvanta

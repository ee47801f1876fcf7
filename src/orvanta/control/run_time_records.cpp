/*
 * Builds the shared records on the program folder and destroys them where their forward-declared
 * types are complete.
 */
#include "orvanta/control/run_time_records.h"

#include "orvanta/registration/nonce_cache.h"
#include "orvanta/runtime/zone_time.h"

namespace orvanta {

RunTimeRecords::RunTimeRecords(const std::string& programFolder) : Database(programFolder) {}

RunTimeRecords::~RunTimeRecords() = default;

}  // namespace orvanta

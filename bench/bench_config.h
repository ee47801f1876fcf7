// A "Config.a" made from the shipped tables and brought to the current layout, in a
// temporary program folder with its own key store folder; removed with the object.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/schema.h"
#include "orvanta/store/schema_upgrades.h"

namespace orvanta::bench {

struct BenchConfigFolder {
    std::string root;
    std::unique_ptr<ConfigDatabase> database;

    BenchConfigFolder() {
        char pattern[] = "/tmp/orvanta-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        std::filesystem::create_directory(root + "/program");
        database = std::make_unique<ConfigDatabase>(root + "/program/");
        std::string error;
        CreateConfigDatabase(database->FileName(), HashPassword("bench"), error);
        RunSchemaUpgrades(*database);
    }
    ~BenchConfigFolder() { std::filesystem::remove_all(root); }
    BenchConfigFolder(const BenchConfigFolder&) = delete;
    BenchConfigFolder& operator=(const BenchConfigFolder&) = delete;
};

}  // namespace orvanta::bench

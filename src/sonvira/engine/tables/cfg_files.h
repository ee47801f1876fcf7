// The speaker, group and list files: cfg_device.ini, cfg_group.ini, cfg_playlist.ini and
// cfg_quicklist.ini, read into the tables at start-up and written when a page (or the
// text API) saves. Texts are UTF-8, numbers decimal; the writers never delete sections or
// keys, and every reader is bounded by the counts the file gives.
//
// A speaker's SIP password is stored protected with the program's key store; a clear
// value (an older file, or one an operator typed in) is accepted and rewritten protected
// at once. In memory the speaker keeps only the digest's HA1 and the protected text.
//
// Callers hold the table lock.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ini_file.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// The key store the speakers' passwords are protected with.
inline constexpr std::string_view kKeyStoreApplication = "sonvira";

// The capture device index of a device name, or -1 (audio input).
using CaptureDeviceFinder = std::function<int(const WideString& name)>;

void device_cfg_load(MusicTables& tables, const std::string& file, std::string_view keyApplication = kKeyStoreApplication);
// Writes [info] and one section per given record index, in that order; stops at the
// first index of 256 or more. A record that only one status report made is left out.
void device_cfg_save(MusicTables& tables, const std::string& file, std::span<const int> indices);
void device_cfg_save_one(platform::IniDocument& file, const SpeakerRecord& speaker, int n);
// Sets a speaker's password: its HA1 with the realm and its protected form. False when
// the key store cannot be used (the password is then kept for this run only).
bool speaker_password_set(MusicTables& tables, SpeakerRecord& speaker, std::string clearText,
                          std::string_view keyApplication = kKeyStoreApplication);

void group_cfg_load(MusicTables& tables, const std::string& file);
bool group_cfg_save(MusicTables& tables, const std::string& file, int group);

void quicklist_cfg_load(MusicTables& tables, const std::string& file, const CaptureDeviceFinder& findDevice = {});
void playlist_cfg_load(MusicTables& tables, const std::string& file, const CaptureDeviceFinder& findDevice = {});
// Write [info] and one section per given list index, in that order; an index of 256 or
// more is not written.
void quicklist_cfg_save(MusicTables& tables, const std::string& file, std::span<const int> indices);
void playlist_cfg_save(MusicTables& tables, const std::string& file, std::span<const int> indices);

}  // namespace sonvira

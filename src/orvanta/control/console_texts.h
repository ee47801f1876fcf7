// The texts the run-time control shows or writes, in English and Traditional Chinese,
// picked by LanguageIndex (0 English, 1 Traditional Chinese).
#pragma once

#include "orvanta/store/store_texts.h"

namespace orvanta::texts {

// A plain string, not a pair: this text and the caption below read the same in both languages.
inline constexpr const char* kApplicationStillRunning = "Application still running!!";
inline constexpr const char* kProgramCaption = "Orvanta";

// FormCreate shows this when the sound card probe fails, then ends the creation. The box carries
// only the general sentence; the detailed reason has already gone to the error log through
// ReportStartFailure.
inline constexpr BilingualText kSoundCardMissing{"Could not get sound card.Program may have become unstable.",
                                                 "無法啟動音效卡，程式無法正確執行"};
// Used only when the database check answers Missing; its other failures take the next text.
inline constexpr BilingualText kConfigMissing{"Config.a does not exist.Program may have become unstable.",
                                              "系統檔案不存在，程式無法正確執行"};
// Covers two cases: an upgrade that failed, and a file that is present but not usable. The
// reported reason tells them apart, the box does not.
inline constexpr BilingualText kUpgradeFailed{"Failed to upgrade configuretion.Program may have become unstable.",
                                              "系統檔案升級失敗，程式無法正確執行"};
// FormCreate replaces the first %1 with the port, so 5060 gives "SIP port 5060 could not be
// opened." Both languages must keep the marker: without it, find returns npos and replace throws.
inline constexpr BilingualText kSipPortUnavailable{"SIP port %1 could not be opened.Program may have become unstable.",
                                                   "SIP 通訊埠 %1 無法開啟，程式無法正確執行"};
// Written before the database is checked, in the language just loaded from the history file.
inline constexpr BilingualText kStartupLog{"Startup program.", "程式啟動."};
inline constexpr BilingualText kShutdownLog{"Shutdown program.", "程式關閉."};

inline constexpr BilingualText kLoginBeforeShutdown{"Please Login before you shutdown the program.",
                                                    "請先登入才能結束系統."};
inline constexpr BilingualText kOnlyAdministrators{"Only Administrators can shutdown the program.",
                                                   "只有管理員才能結束系統."};
inline constexpr BilingualText kConfirmUnload{"Unload Orvanta,Are you sure?", "軟體即將關閉，您確定嗎?"};

inline constexpr BilingualText kEnterUserId{"Please Enter User ID.", "帳號不能空白"};
inline constexpr BilingualText kEnterPassword{"Please Enter Password.", "密碼不能空白"};
// Leaves open whether the ID or the password was wrong; naming one would tell which IDs exist.
inline constexpr BilingualText kLoginFailed{"Login Failed.Please check your User ID and Password.",
                                            "登入失敗，請檢查帳號或是密碼."};
// The colon and the space at the end belong to the text in both languages; trimming them would
// join the label to whatever follows.
inline constexpr BilingualText kLoginFailedLog{"Login Failed.User ID: ", "登入失敗.帳號: "};
inline constexpr BilingualText kLoginSuccessfulLog{"Login Successful.", "登入成功."};
inline constexpr BilingualText kLogoutSuccessfulLog{"Logout Successful.", "登出成功."};

// The PBX registration state as the console shows it (time in brackets for 2 and 3).
inline constexpr BilingualText kPbxUnregistered{"Unregister", "未註冊"};
// State 1, the only one of the middle states shown without a time.
inline constexpr BilingualText kPbxRegistering{"Register to PBX...", "註冊中..."};
// PbxRegisterStateText adds the time and ")", so 10:15:00 reads "Registered(10:15:00)". Both
// languages use the same half-width bracket because one closing bracket serves both.
inline constexpr BilingualText kPbxRegistered{"Registered(", "註冊成功("};
// Left open in the same way, for state 3.
inline constexpr BilingualText kPbxRegistrationFailed{"Registration Failed(", "註冊失敗("};

// Schedule and dial-in have separate pairs; CountSeatStates sets its two flags independently, so
// both can be true at once.
inline constexpr BilingualText kScheduleBroadcasting{"Schedule Broadcasting...", "排程廣播進行中..."};
inline constexpr BilingualText kNoScheduleBroadcasting{"No Schedule Broadcasting", "無排程正在進行"};
inline constexpr BilingualText kDialInBroadcasting{"Dial-in Broadcasting...", "分機廣播進行中..."};
inline constexpr BilingualText kNoDialInBroadcasting{"No Dial-in Broadcasting", "無分機撥入"};

inline constexpr BilingualText kStartBroadcastingLog{"Start Broadcasting.", "廣播執行."};
inline constexpr BilingualText kStopBroadcastingLog{"Stop Broadcasting.", "切斷廣播."};
// What the live pages say when a seat reports back (the event line carries them too).
inline constexpr BilingualText kGroupBroadcastFailed{"Failed to connect", "無法接通設備,群組廣播失敗"};
inline constexpr BilingualText kGroupBroadcastOver{"Station disconnect, Broadcast is over.", "設備斷線,群組廣播結束"};
// The English equals the group text, but the Chinese names a single-station broadcast. Merging the
// pairs would lose that difference.
inline constexpr BilingualText kStationBroadcastFailed{"Failed to connect", "無法接通設備,單點廣播失敗"};
inline constexpr BilingualText kStationBroadcastOver{"Station disconnect, Broadcast is over.", "設備斷線,單點廣播結束"};
inline constexpr BilingualText kBroadcastingOnLine{"Broadcasting on line", "可開始廣播..."};

}  // namespace orvanta::texts

namespace orvanta::texts {

// %1 is the place of the seconds and stands once in each language; a translation has to keep it.
inline constexpr BilingualText kLoginThrottled{"Too many failed logins. Please try again in %1 seconds.",
                                               "登入失敗次數過多，請於 %1 秒後再試."};

inline constexpr BilingualText kExportFolderTitle{"Please select export Folder", "請選擇匯出目錄"};
inline constexpr BilingualText kImportFolderTitle{"Please select import Folder", "請選擇匯入目錄"};
inline constexpr BilingualText kExportCompleted{"Export completed.", "系統資料匯出完成"};
// The configuration file is looked for first, so this is the answer when both backups are absent.
inline constexpr BilingualText kNoConfigBackup{"Could not find the config.backup file.Failed to import Data.",
                                               "找不到系統資料檔 config.backup,匯入失敗"};
// Given only when config.backup was found and history.backup was not.
inline constexpr BilingualText kNoHistoryBackup{"Could not find the history.backup file.Failed to import Data.",
                                                "找不到系統資料檔 history.backup,匯入失敗"};
// The import only places the two copies in the program folder. RestorePendingImport takes them up
// during the next creation, which is why a restart is asked for.
inline constexpr BilingualText kImportCompleted{"Please restart the program to apply import data.",
                                                "系統資料匯入完成，請重新啟動軟體讓設定生效"};
// An imported "config.backup" that is no usable configuration.
inline constexpr BilingualText kUnusableConfigBackup{"The config.backup file is not a configuration file.Failed to import Data.",
                                                     "系統資料檔 config.backup 無法使用,匯入失敗"};

inline constexpr BilingualText kSuccessfullyCreated{"Successfully created.", "新增成功"};
inline constexpr BilingualText kSuccessfullyDeleted{"Successfully deleted.", "刪除成功"};
inline constexpr BilingualText kConfirmDeleteAdministrator{"Please confirm you are deleting a Administrator.",
                                                           "再次確認,\"目前刪除為管理者帳號,確定是否刪除\""};
// The Chinese adds that the change cannot be made, so this pair suits changing a password, not
// logging in.
inline constexpr BilingualText kPasswordsDiffer{"Passwords do not match.", "密碼不相符，無法修改."};
// Kept apart from kEnterPassword, as the English speaks of the new password.
inline constexpr BilingualText kNewPasswordEmpty{"The new password is empty.", "密碼不能是空白."};

}  // namespace orvanta::texts

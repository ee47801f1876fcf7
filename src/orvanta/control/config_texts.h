// The texts of the configuration and record pages, in English and Traditional Chinese,
// picked by LanguageIndex.
#pragma once

#include "orvanta/store/store_texts.h"

namespace orvanta::texts {

inline constexpr BilingualText kEnterLocalIp{"Please enter Local IP.", "本地IP未輸入"};
// The port is stored only within the range a UDP port can take.
inline constexpr BilingualText kSipPortRange{"Please enter a Local Port from 1 to 65535.",
                                             "本機Port必須是1到65535之間的數字"};
inline constexpr BilingualText kVolumeLabel{"Volume(", "音量("};
// Beside "Save Log" while it is ticked and the log files have no folder to go to (%1).
inline constexpr BilingualText kLogsFolderMissing{
    "No log file is written: the folder %1 does not exist. Create it to keep the logs.",
    "紀錄檔不會寫入：資料夾 %1 不存在，請建立此資料夾以保存紀錄檔。"};

inline constexpr BilingualText kStationVolumeLabel{"Setting Vol.(", "指定音量("};
inline constexpr BilingualText kPbxVolumeCaption{" Setting Vol.(", "指定音量("};
inline constexpr BilingualText kConversionFinished{"Finish.", "轉檔結束"};
// A conversion that did not produce its file says so instead of "Finish.".
inline constexpr BilingualText kSoxNotStarted{"sox could not be started.", "無法啟動 sox"};
inline constexpr BilingualText kSoxFailed{"sox failed, exit code ", "sox 轉檔失敗, 結束碼 "};
inline constexpr BilingualText kSoxTimedOut{"sox did not finish in time.", "sox 轉檔逾時"};
// sox ended well, but what it wrote is no whole wave file, or it could not replace the target.
inline constexpr BilingualText kConversionIncomplete{"sox did not make a whole wave file.", "sox 未產生完整的 wave 檔"};
inline constexpr BilingualText kTargetNotReplaced{"The converted file could not replace the Save As file.",
                                                  "轉好的檔案無法取代目的檔"};
// The second line of every failed conversion: the target is as it was.
inline constexpr BilingualText kTargetUnchanged{"The Save As file was not changed.", "目的檔未變更"};
inline constexpr BilingualText kTargetIsSource{"The Save As file is the source file. Please choose another file.",
                                               "目的檔與來源音檔是同一個檔案，請選擇其他檔案"};
// Follows the existing file's path, as the save dialog asks.
inline constexpr BilingualText kReplaceTarget{" already exists.\nDo you want to replace it?",
                                             " 已經存在。\n要取代它嗎?"};
inline constexpr BilingualText kYes{"Yes", "啟用"};
inline constexpr BilingualText kNo{"No", "不啟用"};

}  // namespace orvanta::texts

namespace orvanta::texts {

// The record sheets.
inline constexpr BilingualText kSystemLogHeaders[4] = {
    {"Login ID", "帳號"}, {"Date", "日期"}, {"Time", "時間"}, {"Content", "紀錄資料"}};
inline constexpr BilingualText kBroadcastLogHeaders[4] = {
    {"Execution time", "廣播時間"}, {"Broadcast Mode", "廣播模式"}, {"Broadcast Object", "廣播對象"},
    {"Failure Station", "失敗廣播點"}};
inline constexpr BilingualText kConfirmDeleteSystemLogs{"Please confirm you are deleting System Logs.",
                                                        "再次確認,\"系統紀錄,確定是否刪除\""};
inline constexpr BilingualText kConfirmDeleteBroadcastRecords{"Please confirm you are deleting Broadcast Records.",
                                                              "再次確認,\"廣播紀錄,確定是否刪除\""};
inline constexpr BilingualText kNoRecordToExport{"No Record to export.", "沒有資料可以匯出."};
inline constexpr BilingualText kFailedToCreateFile{"Failed to create file.", "檔案建立失敗."};
// A file that was created but could not be written whole is no completed export.
inline constexpr BilingualText kFailedToWriteFile{"Failed to write file.", "檔案寫入失敗."};

}  // namespace orvanta::texts

// The operator messages that the storage operations hand back, in English and
// Traditional Chinese, chosen by LanguageIndex (0 English, 1 Traditional Chinese).
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

struct BilingualText {
    const char* English;
    const char* Chinese;
};

inline std::string PickText(const BilingualText& text, std::int32_t languageIndex) {
    return languageIndex == 1 ? text.Chinese : text.English;
}

namespace texts {
inline constexpr BilingualText kSuccessfullyModified{"Successfully modified.", "修改成功"};
inline constexpr BilingualText kPasswordChanged{"Your password was changed.", "密碼變更成功"};
inline constexpr BilingualText kAccountNumberInUse{"The Login ID is already in use.", "登入帳號已被使用"};
inline constexpr BilingualText kPeerIpEmpty{"Peer IP is empty.", "廣播點IP不能空白"};
// A peer host is found by the text of a call's source address: nothing else could match.
inline constexpr BilingualText kPeerIpNotIpv4{"Peer IP must be an IPv4 address.", "廣播點IP必須是IPv4位址"};
inline constexpr BilingualText kLoginIdEmpty{"Login ID is empty.", "帳號不能空白"};
inline constexpr BilingualText kLoginIdDigitsOnly{"Only numbers are allowed in the Login ID. ", "帳號只能是數字"};
inline constexpr BilingualText kLoginIdIsGroupId{
    "The Login ID should not same with the Group ID.Please give at least three numbers.",
    "登入帳號不能和群組代號相同,建議使用至少三碼的登入帳號."};
inline constexpr BilingualText kPasswordEmpty{"Password is empty.", "密碼不能空白"};
inline constexpr BilingualText kIvrPasswordEmpty{"The Password is empty.Please enter a password.",
                                                 "驗證密碼有啟用，密碼不能空白"};
inline constexpr BilingualText kIvrPasswordDigitsOnly{"Only numbers are allowed in the Password. ", "密碼只能是數字"};
}  // namespace texts

}  // namespace orvanta

namespace orvanta::texts {
inline constexpr BilingualText kLastAdministrator{"The last administrator can not be deleted, disabled or demoted.",
                                                  "最後一個管理者帳號不能刪除、停用或降級."};
inline constexpr BilingualText kLoggedInAccount{"The account that is logged in can not be deleted, disabled or demoted.",
                                                "登入中的帳號不能刪除、停用或降級."};
}  // namespace orvanta::texts

/*
 * Holds every shell text in one table of four columns and looks texts up by key. tr finds the row
 * by a linear scan and takes the column that locale_or_english names for the locale. fill puts a
 * value in for a placeholder in the result. The table texts keep their placeholders, so callers
 * run fill on what tr returns.
 */
#include "lib/texts.hpp"

#include "lib/locales.hpp"

#include <array>

namespace ct {

namespace {

struct Row {
    std::string_view key;
    // Indexed by the locale row's text_column, so this column order must match it.
    std::array<std::string_view, 4> text; // zh-TW, ja, ko, en
};

// Watch the full-width solidus (U+FF0F), the ellipsis (U+2026), full-width parentheses
// (U+FF08/U+FF09), the full-width comma (U+FF0C) and the corner brackets (U+300C/U+300D).
constexpr std::array<Row, 19> texts_table{{
    {"show", {"顯示／隱藏視窗", "表示／非表示", "창 보이기/숨기기", "Show / hide window"}},
    {"top", {"最上層顯示", "常に手前に表示", "항상 위에 표시", "Always on top"}},
    {"click", {"滑鼠穿透", "クリック透過", "클릭 통과", "Click-through"}},
    {"settings", {"設定…", "設定…", "설정…", "Settings…"}},
    {"site", {"開啟網站", "サイトを開く", "웹사이트 열기", "Open website"}},
    {"update", {"檢查更新", "アップデートを確認", "업데이트 확인", "Check for updates"}},
    {"update_to", {"更新至 {v}…", "{v} に更新…", "{v}(으)로 업데이트…", "Update to {v}…"}},
    {"quit", {"結束", "終了", "종료", "Quit"}},
    {"ct_title",
     {"滑鼠穿透已開啟", "クリック透過がオンです", "클릭 통과가 켜졌습니다", "Click-through is on"}},
    {"ct_body",
     {"按 {key} 即可再次點選視窗。", "{key} でウィンドウを再びクリックできます。",
      "{key}을 누르면 다시 창을 클릭할 수 있습니다.", "Press {key} to click the window again."}},
    {"latest",
     {"已是最新版本（{v}）。", "最新バージョンです（{v}）。", "최신 버전입니다({v}).",
      "You're on the latest version ({v})."}},
    {"avail_title",
     {"有新版本", "アップデートがあります", "업데이트가 있습니다", "Update available"}},
    {"avail_body",
     {"{v} 版已可安裝，請到「設定」更新。",
      "バージョン {v} をインストールできます。設定から更新してください。",
      "{v} 버전을 설치할 수 있습니다. 설정에서 업데이트하세요.",
      "Version {v} is ready. Open Settings to install it."}},
    {"check_err",
     {"目前無法檢查更新，請稍後再試。", "アップデートを確認できませんでした。",
      "업데이트를 확인하지 못했습니다.", "Couldn't check for updates."}},
    {"offline_title",
     {"無法連線到網站", "サイトに\u200b接続できません", "웹사이트에 연결할 수 없습니다",
      "Can't reach the website"}},
    {"offline_body",
     {"連線恢復後，頁面會自動重新載入。",
      "接続が\u200b戻ると、\u200bページは\u200b自動的に\u200b読み込まれます。",
      "연결이 돌아오면 페이지가 자동으로 다시 열립니다.",
      "The page will load again on its own once the connection is back."}},
    {"panel_title", {"{app} 設定", "{app} 設定", "{app} 설정", "{app} Settings"}},
    {"notray_title", {"{app} 正在執行", "{app} は実行中です", "{app} 실행 중", "{app} is running"}},
    {"notray_body",
     {"這個桌面沒有系統匣圖示。"
      "要開啟設定或結束，請在應用程式清單中的本程式上按右鍵。"
      "再次啟動本程式即可叫回視窗。",
      "このデスクトップにはトレイアイコンがありません。"
      "設定と終了は、アプリケーションの一覧でこのアプリを右クリックして選べます。"
      "もう一度起動するとウィンドウが戻ります。",
      "이 데스크톱에는 트레이 아이콘이 없습니다. "
      "설정과 종료는 응용 프로그램 목록에서 이 프로그램을 마우스 오른쪽 버튼으로 클릭해 고를 수 "
      "있습니다. 다시 실행하면 창이 돌아옵니다.",
      "This desktop shows no tray icon. For Settings or Quit, right-click the program in your "
      "list of applications. Starting it again brings back its windows."}},
}};

} // namespace

std::string_view tr(std::string_view locale, std::string_view key) noexcept {
    for (const auto& row : texts_table)
        if (row.key == key)
            return row.text[locale_or_english(locale).text_column];
    // An unknown key falls through to an empty view.
    return {};
}

std::string fill(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    // Without this check, find would return 0 forever for an empty placeholder and the loop would
    // never end.
    if (placeholder.empty())
        return std::string(text);
    // Each search runs on what remains after the last replacement, so a value that itself contains
    // the placeholder is not replaced again; "Update to {v}…" with "{v}" and "1.2" gives "Update
    // to 1.2…".
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
         at = text.find(placeholder)) {
        out.append(text.substr(0, at));
        out.append(value);
        // Drops the copied part and the placeholder itself.
        text.remove_prefix(at + placeholder.size());
    }
    // The tail after the last occurrence, or the whole text when none was found.
    out.append(text);
    return out;
}

} // namespace ct

// The panel's own texts in its four locales, and their lookup.
//
// Placeholders are written {name}. Watch the typographic apostrophe (U+2019) and the ellipsis
// (U+2026) in the English texts, and the full-width punctuation in the Chinese and Japanese ones.
// The Chinese, Japanese and Korean words for the tray, its Quit item and click-through match the
// shell's own tray texts.
import { fillTemplate } from './template.js';

export const TEXTS = {
  tagline: {
    'zh-TW': 'Tharnwick 的桌面小視窗',
    ja: 'Tharnwick 用の小さなデスクトップウィンドウ',
    ko: 'Tharnwick용 작은 데스크톱 창',
    en: 'A small desktop window for Tharnwick',
  },
  pickTitle: {
    'zh-TW': '選擇語言與伺服器',
    ja: '言語とサーバーを選んでください',
    ko: '언어와 서버를 선택하세요',
    en: 'Choose your language and server',
  },
  pickNote: {
    'zh-TW': '之後隨時可以在設定中更改。',
    ja: 'あとから設定でいつでも変更できます。',
    ko: '설정에서 언제든지 바꿀 수 있습니다.',
    en: 'You can change this any time in Settings.',
  },
  secWindow: {
    'zh-TW': '視窗',
    ja: 'ウィンドウ',
    ko: '창',
    en: 'Window',
  },
  showWindow: {
    'zh-TW': '顯示視窗',
    ja: 'ウィンドウを表示',
    ko: '창 보이기',
    en: 'Show window',
  },
  locale: {
    'zh-TW': '語言與伺服器',
    ja: '言語とサーバー',
    ko: '언어 및 서버',
    en: 'Language and server',
  },
  onTop: {
    'zh-TW': '最上層顯示',
    ja: '常に手前に表示',
    ko: '항상 위에 표시',
    en: 'Always on top',
  },
  onTopHint: {
    'zh-TW': '遊戲以視窗或無邊框模式執行時，視窗會停在遊戲上方。',
    ja: 'ゲームをウィンドウモードやボーダーレスで動かしているとき、ゲームの上に表示されます。',
    ko: '게임을 창 모드나 테두리 없는 창 모드로 실행할 때 게임 위에 표시됩니다.',
    en: 'Stays above the game when the game runs windowed or borderless.',
  },
  opacity: {
    'zh-TW': '不透明度',
    ja: '不透明度',
    ko: '불투명도',
    en: 'Opacity',
  },
  clickThrough: {
    'zh-TW': '滑鼠穿透',
    ja: 'クリック透過',
    ko: '클릭 통과',
    en: 'Click-through',
  },
  clickThroughHint: {
    'zh-TW': '開啟後，滑鼠點擊會穿過小視窗，直接點到後面的畫面。按 {key} 關閉。',
    ja: 'オンにすると、クリックがウィンドウを通り抜けて後ろの画面に届きます。{key} でオフにできます。',
    ko: '켜면 클릭이 창을 통과해 뒤에 있는 화면에 닿습니다. {key}로 끌 수 있습니다.',
    en: 'Clicks go through the window to whatever is behind it. Press {key} to turn it off.',
  },
  closeHint: {
    'zh-TW': '關閉視窗後，程式會繼續執行。要結束程式，請在系統匣選單中選擇「結束」；桌面沒有系統匣時，請在應用程式清單中對本程式按右鍵，再選擇「結束」。',
    ja: 'ウィンドウを閉じても、アプリは動き続けます。終了するには、トレイのメニューから「終了」を選んでください。トレイのないデスクトップでは、アプリの一覧でこのアプリを右クリックして「終了」を選びます。',
    ko: '창을 닫아도 앱은 계속 실행됩니다. 종료하려면 트레이 메뉴에서 "종료"를 선택하세요. 트레이가 없는 데스크톱에서는 앱 목록에서 이 앱을 마우스 오른쪽 버튼으로 클릭한 뒤 "종료"를 선택하세요.',
    en: 'Closing the window keeps the app running. To quit, choose Quit from the tray menu; on a desktop without a tray, right-click the app in the application list and choose Quit.',
  },
  deskLimits: {
    'zh-TW': '這個桌面不允許本程式：',
    ja: 'このデスクトップでは、アプリは次のことができません：',
    ko: '이 데스크톱에서는 앱이 다음을 할 수 없습니다:',
    en: 'This desktop does not let the app:',
  },
  deskOnTop: {
    'zh-TW': '讓視窗停在遊戲上方',
    ja: 'ウィンドウをゲームの上に表示し続ける',
    ko: '창을 게임 위에 계속 표시하기',
    en: 'keep the window above the game',
  },
  deskPlace: {
    'zh-TW': '把視窗放回你上次擺放的位置',
    ja: 'ウィンドウを前回置いた場所に戻す',
    ko: '창을 마지막으로 둔 자리로 되돌리기',
    en: 'put the window back where you left it',
  },
  deskKeys: {
    'zh-TW': '使用快捷鍵',
    ja: 'ショートカットキーを使う',
    ko: '단축키 사용하기',
    en: 'use the hotkeys',
  },
  deskHow: {
    'zh-TW': 'Wayland 不允許任何程式做這些事。請在有 XWayland 的工作階段（GNOME 與 KDE Plasma 都有）中，不設定 GDK_BACKEND=wayland 啟動本程式，或改用 X11 工作階段登入。',
    ja: 'Wayland はどのアプリにもこれらを許していません。XWayland のあるセッション（GNOME と KDE Plasma にはあります）で GDK_BACKEND=wayland を設定せずに起動するか、X11 セッションでログインしてください。',
    ko: 'Wayland는 어떤 앱에도 이것을 허용하지 않습니다. XWayland가 있는 세션(GNOME과 KDE Plasma에 있습니다)에서 GDK_BACKEND=wayland 없이 시작하거나, X11 세션으로 로그인하세요.',
    en: 'Wayland allows these to no app. Start it without GDK_BACKEND=wayland in a session with XWayland (GNOME and KDE Plasma have it), or log in to an X11 session.',
  },
  secHotkeys: {
    'zh-TW': '快捷鍵',
    ja: 'ショートカットキー',
    ko: '단축키',
    en: 'Hotkeys',
  },
  hkToggle: {
    'zh-TW': '顯示／隱藏視窗',
    ja: 'ウィンドウの表示／非表示',
    ko: '창 보이기/숨기기',
    en: 'Show / hide the window',
  },
  hkClick: {
    'zh-TW': '滑鼠穿透 開／關',
    ja: 'クリック透過のオン／オフ',
    ko: '클릭 통과 켜기/끄기',
    en: 'Click-through on / off',
  },
  hkTaken: {
    'zh-TW': '無法使用：可能已被其他程式占用',
    ja: '使用できません：ほかのアプリが使っている可能性があります',
    ko: '사용할 수 없음: 다른 앱이 사용 중일 수 있습니다',
    en: 'Unavailable: another app may be using it',
  },
  hkDesktop: {
    'zh-TW': '無法使用：這個桌面不允許程式使用全域快捷鍵',
    ja: '使用できません：このデスクトップはアプリにグローバルショートカットを許していません',
    ko: '사용할 수 없음: 이 데스크톱은 앱의 전역 단축키를 허용하지 않습니다',
    en: 'Unavailable: this desktop does not let apps use global hotkeys',
  },
  secNotify: {
    'zh-TW': '通知',
    ja: '通知',
    ko: '알림',
    en: 'Notifications',
  },
  notify: {
    'zh-TW': '桌面通知',
    ja: 'デスクトップ通知',
    ko: '데스크톱 알림',
    en: 'Desktop notifications',
  },
  notifyHint: {
    'zh-TW': '時間一到就會跳出系統通知，視窗隱藏時也一樣。',
    ja: 'ウィンドウを隠していても、時間になるとシステム通知が表示されます。',
    ko: '창이 숨겨져 있어도 제시간에 시스템 알림이 표시됩니다.',
    en: 'A system notification pops up on time, even while the window is hidden.',
  },
  next: {
    'zh-TW': '即將到來',
    ja: 'この先の予定',
    ko: '다가오는 알림',
    en: 'Coming up',
  },
  none: {
    'zh-TW': '接下來 6 小時沒有通知',
    ja: 'この先6時間の通知はありません',
    ko: '앞으로 6시간 동안 알림이 없습니다',
    en: 'Nothing in the next 6 hours',
  },
  types: {
    'zh-TW': '通知項目',
    ja: '通知する内容',
    ko: '알림 항목',
    en: 'What to notify',
  },
  on: {
    'zh-TW': '開啟',
    ja: 'オン',
    ko: '켜기',
    en: 'On',
  },
  off: {
    'zh-TW': '關閉',
    ja: 'オフ',
    ko: '끄기',
    en: 'Off',
  },
  quiet: {
    'zh-TW': '勿擾時段',
    ja: 'おやすみ時間',
    ko: '방해 금지 시간',
    en: 'Quiet hours',
  },
  quietHint: {
    'zh-TW': '這段時間內不會通知（以這台電腦的時鐘為準）。',
    ja: 'この時間帯は通知しません（このパソコンの時計が基準です）。',
    ko: '이 시간에는 알림을 보내지 않습니다(이 컴퓨터의 시계 기준).',
    en: 'No notifications during these hours (this computer’s clock).',
  },
  from: {
    'zh-TW': '開始',
    ja: '開始',
    ko: '시작',
    en: 'From',
  },
  to: {
    'zh-TW': '結束',
    ja: '終了',
    ko: '종료',
    en: 'To',
  },
  dailyAt: {
    'zh-TW': '每日提醒時間',
    ja: '毎日のお知らせ時刻',
    ko: '매일 알림 시간',
    en: 'Daily reminder time',
  },
  test: {
    'zh-TW': '傳送測試通知',
    ja: 'テスト通知を送る',
    ko: '테스트 알림 보내기',
    en: 'Send a test notification',
  },
  testBody: {
    'zh-TW': '通知功能運作正常。',
    ja: '通知は正常に動作しています。',
    ko: '알림이 정상적으로 작동합니다.',
    en: 'Notifications are working.',
  },
  planLoading: {
    'zh-TW': '正在載入排程…',
    ja: 'スケジュールを読み込み中…',
    ko: '일정을 불러오는 중…',
    en: 'Loading the schedule…',
  },
  planError: {
    'zh-TW': '無法載入排程，稍後會自動重試。',
    ja: 'スケジュールを読み込めませんでした。しばらくすると再試行します。',
    ko: '일정을 불러오지 못했습니다. 잠시 후 다시 시도합니다.',
    en: 'Couldn’t load the schedule. It will try again shortly.',
  },
  retry: {
    'zh-TW': '重試',
    ja: '再試行',
    ko: '다시 시도',
    en: 'Retry',
  },
  secUpdate: {
    'zh-TW': '更新',
    ja: 'アップデート',
    ko: '업데이트',
    en: 'Updates',
  },
  version: {
    'zh-TW': '版本 {v}',
    ja: 'バージョン {v}',
    ko: '버전 {v}',
    en: 'Version {v}',
  },
  check: {
    'zh-TW': '檢查更新',
    ja: 'アップデートを確認',
    ko: '업데이트 확인',
    en: 'Check for updates',
  },
  checking: {
    'zh-TW': '檢查中…',
    ja: '確認中…',
    ko: '확인 중…',
    en: 'Checking…',
  },
  latest: {
    'zh-TW': '已是最新版本。',
    ja: '最新バージョンです。',
    ko: '최신 버전입니다.',
    en: 'You’re on the latest version.',
  },
  available: {
    'zh-TW': '{v} 版已推出。',
    ja: 'バージョン {v} が出ています。',
    ko: '{v} 버전이 나왔습니다.',
    en: 'Version {v} is available.',
  },
  install: {
    'zh-TW': '安裝並重新啟動',
    ja: 'インストールして再起動',
    ko: '설치 후 다시 시작',
    en: 'Install and restart',
  },
  installing: {
    'zh-TW': '下載中…',
    ja: 'ダウンロード中…',
    ko: '다운로드 중…',
    en: 'Downloading…',
  },
  checkError: {
    'zh-TW': '目前無法檢查更新，請稍後再試。',
    ja: 'アップデートを確認できませんでした。しばらくしてからもう一度お試しください。',
    ko: '업데이트를 확인하지 못했습니다. 나중에 다시 시도해 주세요.',
    en: 'Couldn’t check for updates. Please try again later.',
  },
  updateWhen: {
    'zh-TW': '每次啟動時及每 6 小時檢查一次更新。',
    ja: '起動時と6時間ごとにアップデートを確認します。',
    ko: '시작할 때와 6시간마다 업데이트를 확인합니다.',
    en: 'Checks for updates at launch and every 6 hours.',
  },
  linuxManual: {
    'zh-TW': 'Linux 版不會自動更新，請從下載頁面重新安裝新版本。',
    ja: 'Linux 版は自動ではアップデートされません。新しいバージョンはダウンロードページから入れ直してください。',
    ko: 'Linux 버전은 자동으로 업데이트되지 않습니다. 새 버전은 다운로드 페이지에서 다시 설치하세요.',
    en: 'The Linux version does not update itself. Reinstall new versions from the download page.',
  },
  downloadPage: {
    'zh-TW': '開啟下載頁面',
    ja: 'ダウンロードページを開く',
    ko: '다운로드 페이지 열기',
    en: 'Open the download page',
  },
  secAbout: {
    'zh-TW': '關於',
    ja: 'このアプリについて',
    ko: '정보',
    en: 'About',
  },
  aboutFan: {
    'zh-TW': '這是玩家自製的非官方工具。與遊戲的發行商沒有任何關係。',
    ja: 'ファンが作った非公式のツールです。ゲームの発行元とは関係ありません。',
    ko: '팬이 만든 비공식 도구입니다. 게임 배급사와는 관련이 없습니다.',
    en: 'This is an unofficial, fan-made tool. It is not affiliated with the game’s publisher.',
  },
  aboutWhat: {
    'zh-TW': '它只是顯示我們網站的獨立視窗，僅此而已。它絕不會：',
    ja: '当サイトを表示する別ウィンドウで、それ以上のことはしません。次のことは決してしません：',
    ko: '저희 웹사이트를 보여 주는 별도의 창일 뿐입니다. 다음과 같은 일은 절대 하지 않습니다:',
    en: 'It is a separate window that shows our website, nothing more. It never:',
  },
  never1: {
    'zh-TW': '讀取或修改遊戲的記憶體、檔案或網路流量',
    ja: 'ゲームのメモリ、ファイル、通信を読み取ったり変更したりする',
    ko: '게임의 메모리, 파일, 네트워크 트래픽을 읽거나 바꾸기',
    en: 'reads or changes the game’s memory, files or network traffic',
  },
  never2: {
    'zh-TW': '注入或掛鉤（hook）遊戲',
    ja: 'ゲームにインジェクトしたりフックしたりする',
    ko: '게임에 인젝션하거나 후킹하기',
    en: 'injects into or hooks the game',
  },
  never3: {
    'zh-TW': '代替你按鍵或點擊',
    ja: 'あなたの代わりにキーを押したりクリックしたりする',
    ko: '대신 키를 누르거나 클릭하기',
    en: 'presses keys or clicks for you',
  },
  never4: {
    'zh-TW': '擷取或讀取你的螢幕畫面',
    ja: '画面をキャプチャしたり読み取ったりする',
    ko: '화면을 캡처하거나 읽기',
    en: 'captures or reads your screen',
  },
  privacy: {
    'zh-TW': '隱私：你的設定只保存在這台電腦上（程式設定資料夾中的一個 JSON 檔案）。視窗顯示的是我們的網站，網站有一般的流量分析。',
    ja: 'プライバシー：設定はこのパソコンにだけ保存されます（アプリの設定フォルダーにある JSON ファイル 1 つ）。ウィンドウに表示されるのは当サイトで、サイトには通常のアクセス解析があります。',
    ko: '개인정보: 설정은 이 컴퓨터에만 저장됩니다(앱 설정 폴더의 JSON 파일 하나). 창에는 저희 웹사이트가 표시되며, 사이트에는 일반적인 방문 분석이 있습니다.',
    en: 'Privacy: your settings stay on this computer (one JSON file in the app’s settings folder). The window shows our website, which has the site’s usual analytics.',
  },
  ownRisk: {
    'zh-TW': '免費。每次更新都會先驗證我們的簽章才安裝。請自行斟酌使用。',
    ja: '無料です。アップデートは当方の署名を確認してからインストールされます。ご自身の判断でお使いください。',
    ko: '무료입니다. 업데이트는 저희 서명을 확인한 뒤에만 설치됩니다. 본인의 판단에 따라 사용하세요.',
    en: 'Free. Every update is checked against our signature before it is installed. Use it at your own discretion.',
  },
  privacyLink: {
    'zh-TW': '隱私權政策',
    ja: 'プライバシーポリシー',
    ko: '개인정보 처리방침',
    en: 'Privacy policy',
  },
  siteLink: {
    'zh-TW': '開啟網站',
    ja: 'サイトを開く',
    ko: '웹사이트 열기',
    en: 'Open website',
  },
};

// The text of `key` in `locale` with every {name} replaced by String(vars[name]), or by nothing
// when vars has no value for it (missing or null). Callers pass one of the four locales and one
// of the keys above; there is no fallback.
export function textIn(locale, key, vars) {
  return fillTemplate(TEXTS[key][locale], vars);
}

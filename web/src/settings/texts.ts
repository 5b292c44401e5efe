// The texts of the settings page, the user menu and the quick-wake shortcut, and the lines they log
// (the common ones, such as "保存" and "取消", are the interface's shared texts).
export { kCancel, kConfirm, kSave, kSaved, kSignInFirst } from '../texts';

export const kSectionLabels = {
  account: '账号',
  points: '积分',
  billing: '账单',
  general: '通用',
  contact: '联系我们',
  system: '系统',
  permission: '授权',
} as const;

export const kBackToApp = '返回应用';

// Account
export const kChangeAvatar = '更换头像';
export const kEditUsername = '编辑用户名';
export const kSignOut = '退出登录';
export const kPhoneLabel = '手机号';
export const kPhoneUnbound = '未绑定';
export const kAvatarDialogTitle = '选择头像图片';
export const kAvatarFilterName = 'Images';
export const kAvatarTooLarge = '图片大小不能超过 5MB';
export const kAvatarReadFailed = '读取图片失败';
export const kAvatarPickFailed = '选择图片失败';
export const kAvatarUnsupported = '不支持的图片格式';
export const kCropTitle = '修改头像';
export const kZoomIn = '放大';
export const kZoomOut = '缩小';
export const kAvatarSaved = '头像修改成功';
export const kServerFailure = '服务端异常，请稍候重试';
export const kAvatarSaveFailed = '修改失败，请检查网络连接';
export const kUsernameEmpty = '用户名不能为空';
export const kUsernameNetworkFailed = '网络请求失败，请检查网络连接';
export const kSignOutKeepsHistory = '退出后，你的历史记录仍会保留';
export const kSignOutQuestion = '确认退出登录吗？';
export const kSignOutFailed = '退出登录失败，请稍候重试';

// Points (the user menu's entry into the pricing page)
export const kGetMorePoints = '获取更多积分';

// General and contact
export const kPrivacyPolicy = '隐私政策';
export const kTermsOfService = '服务条款';
export const kChangeLog = '更新日志';
export const kView = '查看';
export const kCommunityTitle = '官方社群';
export const kCommunityCaption = '扫码加入官方微信群';
export const kOfficialAccountTitle = '关注公众号';
export const kOfficialAccountCaption = '扫描获取更多资讯';

// System
export const kAutoStartTitle = '开机自动启动';
export const kAutoStartDescription = '登录计算机时自动启动Dravnel';
export const kAutoStartFailed = '设置开机自启失败，请重试';
export const kQuickWakeTitle = '快捷唤醒';
export const kQuickWakeDescription = '在桌面任意位置唤醒Dravnel';
export const kEnterShortcut = '输入快捷键';
export const kClearShortcut = '清除快捷键';
export const kClearShortcutFailed = '清除快捷键失败，请重试';
export const kShortcutTaken = '快捷键已被占用，请重新设置';
export const kShortcutFailed = '快捷键设置失败，请重试';
export const kWorkspaceRoot = '工作区路径';

// Permissions
export const kGranted = '已授权';
export const kGrant = '去授权';

// User menu
export const kOpenUserMenu = '打开用户菜单';
export const kPointsBalance = '积分余额';
export const kUnknownBalance = '—';
export const kSettings = '设置';

// Logged lines
export const kLogAutostartSyncFailed = '[SystemSection] Failed to sync autostart state:';
export const logAutostartToggleFailed = (enable: boolean) => `[SystemSection] Failed to ${enable ? 'enable' : 'disable'} autostart:`;
export const kLogWorkspaceRootFailed = '[SystemSection] Failed to read managed directory root:';
export const kLogClearShortcutFailed = '[SystemSection] Failed to clear shortcut:';
export const kLogUpdateShortcutFailed = '[SystemSection] Failed to update shortcut:';
export const kLogLoadShortcutFailed = '[shortcut] failed to load persisted shortcut:';
export const kLogPersistShortcutFailed = '[shortcut] failed to persist shortcut:';
export const kLogMainGeometryFailed = '[shortcut] failed to reset main window geometry';

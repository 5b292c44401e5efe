// The texts of application updates and the version gate: what the forced-update card and the
// version row show, and what the updater logs.

export const kForceUpdateNotice = '当前版本过旧，无法进行对话。请升级到最新版本后继续使用。更新完成后应用将自动重启。';
export const kStartUpdate = '开始更新';
export const kInstallAndRestart = '安装并重启';
export const kConnecting = '连接中...';
export const kDownloading = '下载中...';
export const kInstalling = '安装中';
export const kFallbackDownload = '前往官网下载';

export const kVersionInfo = '版本信息';
export const kUpdateAndRestart = '更新并重启';
export const kCheckForUpdates = '检查更新';
export const kCheckFailed = '检查更新失败，请稍候重试';
export const kAlreadyLatest = '当前已是最新版本';
export const kFoundDownloading = '发现新版本，正在下载';

/** The product's web site, where a release can always be downloaded by hand. */
export const kProductHomeUrl = 'https://www.dravnel.cn/';

export const kLogDownloadAfterCheckFailed = '[updater] download failed after update check';
export const kLogRetryDownloadFailed = '[updater] retry download failed';
export const kLogFocusCheckFailed = '[updater] focus update check failed';
export const kLogFocusCheckListenFailed = '[updater] failed to register focus update check';
export const kLogClientConfigFailed = '[force-update] failed to fetch client config';
export const kLogFocusConfigListenFailed = '[force-update] failed to register focus config refresh';
export const kLogUpdateClickFailed = '[GeneralSection] failed to handle update click';

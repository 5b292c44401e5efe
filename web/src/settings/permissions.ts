// The permission rows of the settings page and which of them the running platform shows.
import type { PermissionSetting, PermissionStatus } from '../bridge/commands';

export interface PermissionRow {
  key: PermissionSetting;
  title: string;
  description: string;
  visible: boolean;
  platforms: string[];
}

// On Linux the notification and location rows have real checks behind them (a notification
// server on the session bus, the desktop's location switch) and settings pages to send the user
// to; the other rows stand for macOS-only controls.
export const kPermissionRows: PermissionRow[] = [
  { key: 'full_disk_access', title: '完全磁盘访问权限', description: '允许应用访问磁盘上的所有文件,部分功能需要此权限才能正常工作', visible: true, platforms: ['macos'] },
  { key: 'screen_capture', title: '录屏与系统录音', description: '允许应用进行屏幕截图,用于反馈截图等功能', visible: false, platforms: ['macos'] },
  { key: 'accessibility', title: '辅助功能', description: '允许应用监听全局快捷键,用于快捷唤起等功能', visible: false, platforms: ['macos'] },
  { key: 'automation', title: '自动化', description: '允许应用通过AppleScript控制其他应用,用于提醒事项、日历、备忘录', visible: true, platforms: ['macos'] },
  { key: 'notification', title: '通知', description: '允许应用发送桌面通知,用于任务完成、消息提醒等场景', visible: true, platforms: ['macos', 'windows', 'linux'] },
  { key: 'location', title: '位置服务', description: '允许应用获取位置信息,用于Agent按需执行的地理位置相关操作', visible: true, platforms: ['macos', 'windows', 'linux'] },
];

export function visiblePermissionRows(platform: string): PermissionRow[] {
  return kPermissionRows.filter((row) => row.visible && row.platforms.includes(platform));
}

/** The rows are read again this long after the user was sent to grant one. */
export const kPermissionRecheckMs = 2000;

export const isGranted = (status: PermissionStatus | null, key: PermissionSetting) => status?.[key] === true;

// The interface's local-storage keys. Every key begins with "dravnel." / "dravnel:" / "dravnel_" so the
// interface's own data can be told apart from anything else kept on the same origin.

export const kSessionDraftsKey = 'dravnel.sessionDrafts';
export const kRecentWorkspacesKey = 'dravnel.recent-workspaces.v1';
export const kWorkspaceTaskGroupsKey = 'dravnel.workspace-task-groups.v1';
export const kWorkspaceDeletionsKey = 'dravnel.workspace-deletions.v1';
export const kRightSidebarWidthKey = 'dravnel.rightSidebarWidth';
export const expertPinsKey = (account: string) => `dravnel:expert-pins:v1:${encodeURIComponent(account)}`;
export const expertRecentKey = (account: string) => `dravnel:expert-recent:v1:${encodeURIComponent(account)}`;
export const kLastAppUpdateCheckKey = 'dravnel:last-app-update-check-at';
export const kAnalyticsDeviceIdKey = 'dravnel_analytics_device_id';
export const kRegistrationBonusDismissedKey = 'dravnel_registration_bonus_banner_dismissed';

/** The IndexedDB database that keeps the signed-in user's record. */
export const kAuthDatabaseName = 'dravnel-auth';

export const kLocalKeyPrefixes = ['dravnel.', 'dravnel:', 'dravnel_'] as const;

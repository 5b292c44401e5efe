// Texts the interface writes into the back end's log (through the console), as the log shows them.

// Start-up and shell
export const kLogStartupShortcutFailed = '[startup] failed to register main window shortcut';
export const kLogStartupMountFailed = '[startup] onMount failed';
export const kLogPostLoginRestartFailed = '[startup] post-login restart failed';
export const kLogPostLogoutStopFailed = '[startup] post-logout stop failed';
export const kLogFullscreenSyncFailed = '[app] failed to sync fullscreen state';
export const kLogChromeModeRepeatFailed = '[window] failed to repeat the chrome mode';
export const kLogUnhandledRejection = '[runtime] unhandledrejection';
export const logWindowError = (file: string, line: number, column: number, message: string) =>
  `[runtime] window error @ ${file}:${line}:${column} ${message}`;
export const kLogHostStarting = '[host] starting vestomar backend';
export const kLogHostStarted = '[host] vestomar backend started';
export const kLogHostConnecting = '[host] connecting client';
export const kLogHostConnectFailed = '[host] connect client failed';
export const kLogHostBootstrapping = '[host] bootstrapping';
export const kLogHostStopping = '[host] stopping';
export const logHotswapFailed = (message: string) => `[hotswap] update failed: ${message}`;
export const kLogNotificationOpenFailed = '[notification] failed to open session';

// Bridge, client and session store
export const kLogBridgeListenerFailed = '[bridge] event listener failed';
export const kLogClientHealthFailed = '[vestomar-client] health check failed';
export const kLogClientHistoryFailed = '[vestomar-client] history load failed';
export const kHealthCheckFailedLog = '[session] health check failed';

// Workspaces
export const logDeleteAttemptFailed = (attempt: number) => `Failed to delete session (attempt ${attempt}):`;
export const kLogPersistDeletionFailed = 'Failed to persist workspace deletion:';
export const kLogClearPreferencesFailed = 'Failed to clear workspace preferences:';
export const kLogCancelPreparationFailed = 'Failed to cancel workspace deletion preparation:';
export const kLogCompleteDeletionFailed = 'Failed to complete workspace deletion:';
export const kLogPersistRetryFailed = 'Failed to persist workspace deletion retry:';
export const kLogProcessDeletionFailed = 'Failed to process workspace deletion:';

// Titles, reactions, notifications
export const kLogTitleHydrateFailed = '[session-title] hydrate failed:';
export const kLogTitleInvokeFailed = '[session-title] generation invoke failed:';
export const kLogTitleRecordFailed = '[session-title] record prompt failed:';
export const kLogTitleDeleteFailed = '[session-title] delete metadata failed:';
export const kLogTitleGenerationFailed = '[session-title] generation failed:';
export const kLogReactionSaveFailed = '[assistant-reaction] save failed:';
export const kLogReactionStaleSaveFailed = '[assistant-reaction] stale save failed:';
export const kLogReactionHydrateFailed = '[assistant-reaction] hydrate failed:';
export const kLogReactionDeleteFailed = '[assistant-reaction] delete session metadata failed:';
export const kLogNotificationInitFailed = '[notification] failed to initialize notification navigation';

// Conversation view
export const kLogMarkdownError = 'Markdown parsing error:';
export const kLogMailCopyFailed = '复制邮箱失败:';
export const kLogUserCopyFailed = '复制用户消息失败:';
export const kLogCopyFailed = '复制失败:';

// Prompt, composer and attachments
export const kLogCreateSessionFailed = 'Failed to create session:';
export const kLogDefaultTitleFailed = '[session-title] set default title failed:';
export const kLogAbortFailed = '[abortSession] failed:';
export const kLogAttachmentCheckFailed = 'Failed to check attachment paths:';
export const kLogPromoteFailed = 'Failed to promote pasted attachment into session directory:';
export const kLogDeleteUploadFailed = 'Failed to delete uploaded attachment:';
export const kLogLocalSizeFailed = 'Failed to read local attachment size:';
export const kLogLocalPreviewFailed = 'Failed to build local image preview:';
export const kLogSavePasteFailed = 'Failed to save pasted file:';
export const kLogClipboardImageFailed = 'Failed to read clipboard image:';
export const kLogDropListenerFailed = 'Failed to register file drag-drop listener:';
export const kLogUserInfoRefreshFailed = 'Failed to refresh user info:';

// Task sidebar
export const kLogCheckWorkspaceFailed = 'Failed to check workspace directory:';
export const kLogOpenWorkspaceFailed = 'Failed to open workspace folder:';

// Experts
export const kLogExpertPreparationFailed = '[experts] preparation failed:';
export const kLogExpertPreparationNoToken = 'no access token for the expert catalog';
export const kLogExpertCatalogFetchFailed = '[experts] catalog fetch failed, the installed catalog is asked for:';
export const kLogExpertRecoveryIgnored = '[experts] a waiting expert question was not restored:';

// Every command the interface sends to the back end: for each name, its argument object and the
// JSON value it answers. `invoke` takes only names listed here, each with its own arguments, so a
// misspelt name or argument key does not compile. A new command is one line in the group of its
// area; a new area is one more group joined into `CommandMap` at the end of this file.
//
// Arguments use the back end's camelCase keys. A key marked optional (`?`) may also be null: the
// back end reads a missing key and null alike. Members that the back end passes through from the
// agent unchanged are `unknown` (or a loosely typed record); the modules that read them check
// their shape.

/** One command: what it takes and what it answers. */
export interface Command<Args, Result> {
  args: Args;
  result: Result;
}

/** The argument object of a command that takes none (the bridge sends `{}`). */
export type NoArgs = Record<string, never>;

// Records of the application's own commands ------------------------------------------------------

/** The stored sign-in record, with its snake_case members. */
export interface AuthTokenRecord {
  access_token: string;
  refresh_token: string;
  expires_at: number;
  credit_upgrade_confirmed?: boolean;
  expert_feature_confirmed?: boolean;
  sdk_access_key?: string;
}

export interface StoreAuthTokenArgs {
  accessToken: string;
  refreshToken: string;
  /** Seconds since 1970. */
  expiresAt: number;
  creditUpgradeConfirmed?: boolean | null;
  expertFeatureConfirmed?: boolean | null;
  sdkAccessKey?: string | null;
}

/** What the desktop lets the application do. */
export interface PermissionStatus {
  platform: string;
  full_disk_access: boolean;
  screen_capture: boolean;
  accessibility: boolean;
  automation: boolean;
  notification: boolean;
  location: boolean;
}

/** The permissions whose settings page `open_permission_settings` opens. */
export type PermissionSetting = 'notification' | 'full_disk_access' | 'location' | 'accessibility' | 'automation' | 'screen_capture';

/** The title-bar mode of the main window. */
export type ChromeMode = 'login' | 'main';

export interface VestomarHealth {
  healthy: boolean;
  /** The agent's user agent, or "vestomar-native" when it did not answer. */
  version: string;
  /** Present only when unhealthy. */
  reason?: 'busy' | 'disconnected' | 'error';
}

export interface NewSessionResult {
  conversationId: string;
  model: unknown;
  cwd: string;
  directory: string;
  workspacePath: string | null;
  rolloutPath: string | null;
}

/** The agent's answer to a resumed conversation, with the directories the back end adds. */
export interface ActivatedSession {
  directory?: string;
  rolloutPath?: string | null;
  workspacePath?: string | null;
  [member: string]: unknown;
}

/** One conversation of `vestomar_list_sessions` (the agent's listing item with the back end's additions). */
export interface ListedConversation {
  conversationId: string;
  path?: string;
  preview?: string;
  timestamp?: string | null;
  updatedAt?: string | null;
  lastUserMessageAt?: number | string | null;
  directory?: string | null;
  workspacePath?: string | null;
  [member: string]: unknown;
}

/** One part of a user's turn. */
export type UserInputPart = { type: 'text'; text: string } | { type: 'image' | 'file'; path: string };

/** The whole input of an expert task as the user wrote it. */
export interface ExpertDisplayInput {
  parts: unknown;
  layout?: unknown;
}

export interface SendMessageArgs {
  sessionId: string;
  parts: UserInputPart[];
  /** The composer's layout record, kept with the turn in the history. */
  layout?: unknown;
  /** Given together with `expertDisplay` for expert tasks. */
  expertConfigurationId?: string | null;
  expertDisplay?: ExpertDisplayInput | null;
}

/** A waiting approval or question of the agent, as "vestomar-approval" carries it. */
export interface AgentRequest {
  id: number;
  method: string;
  params: Record<string, unknown>;
}

/** Answers to a question request: question key → answer text. */
export type QuestionAnswers = Record<string, string>;

/** One record of a conversation's history; its members come from the agent's rollout file. */
export interface RolloutRecord {
  type: string;
  payload?: unknown;
  [member: string]: unknown;
}

export interface StoredTitle {
  title: string;
  source: 'auto' | 'manual';
  promptTextCount: number;
  lastTitlePromptCount: number;
  recentPromptTexts: string[];
  generationSeq: number;
  updatedAt: number;
}

export interface TitleList {
  version: number;
  sessions: Record<string, StoredTitle>;
}

export interface RecordedPrompt {
  shouldGenerate: boolean;
  promptTextCount: number;
  promptTextsForTitle: string[];
  generationSeq: number;
}

export type AssistantReaction = 'like' | 'dislike';

export interface ReactionList {
  sessions: Record<string, { messages: Record<string, { reaction: AssistantReaction; updatedAt: number }> }>;
}

/** An expert of the catalog. */
export interface Expert {
  skill_package_urls: string[];
  id: string;
  version: string;
  name: string;
  icon_url: string;
  tags: string[];
  description: string;
  role_instructions: string;
  model?: string;
  example_prompts: { id: string; text: string }[];
}

export interface RecommendationPolicy {
  rejectedExpertIds: string[];
  consecutiveRejections: number;
  stopped: boolean;
}

/** One expert task of a conversation's history; its expert snapshots are read by the expert views. */
export type ExpertAttemptView = Record<string, unknown>;

export interface ExpertSessionHistory {
  schemaVersion: number;
  sessionId: string;
  rolloutPath: string;
  policy: RecommendationPolicy;
  attempts: ExpertAttemptView[];
}

export interface ExpertOffer {
  requestId: string;
  originalQuestion: string;
  kind: 'recommend' | 'switch';
  /** Milliseconds since 1970. */
  expiresAt: number;
  target: Expert;
  selected: Expert | null;
  inputs: unknown;
}

export interface ExpertDecision {
  requestedAccepted: boolean;
  accepted: boolean;
  decidedAt: number;
  appendedInputs: unknown[] | null;
}

export interface ExpertRecovery {
  status: 'cancelled' | 'interrupted' | 'completed' | 'decision_pending' | 'awaiting_choice' | 'uncertain';
  attempt: ExpertAttemptView;
  policy: RecommendationPolicy;
}

/** A conversation's history cut into the pieces of its expert tasks. */
export interface ExpertReplay {
  attempt: ExpertAttemptView | null;
  events: unknown[];
  segments: { attempt?: ExpertAttemptView; events: RolloutRecord[] }[];
}

export interface DirectoryEntry {
  name: string;
  /** Relative to the workspace directory, "/" between components. */
  path: string;
  type: 'directory' | 'file';
  /** The interface hides ignored entries. */
  ignored: boolean;
  /** Set when the entry is a symbolic link (its `type` is its target's). */
  isSymlink?: boolean;
}

export interface FileContent {
  type: 'text' | 'binary';
  content: string;
}

export type WorkspaceDirectoryStatus = 'missing' | 'permissionDenied' | 'available';

export interface AttachmentPathStatus {
  path: string;
  status: 'available' | 'missing' | 'unreadable';
}

export interface CompatibleApplication {
  name: string;
  path: string;
  iconPath: string | null;
  isDefault: boolean;
}

// The application's commands, by area ------------------------------------------------------------

type SessionIdArgs = { sessionId: string };

/** Sign-in record, agent settings, login item, permissions, notifications, window chrome. */
interface DesktopCommands {
  auth_restore_token: Command<NoArgs, AuthTokenRecord | null>;
  auth_store_token: Command<StoreAuthTokenArgs, null>;
  auth_clear_token: Command<NoArgs, null>;
  dravnel_set_api_key: Command<{ token: string }, null>;
  get_auto_start: Command<NoArgs, boolean>;
  set_auto_start: Command<{ enabled: boolean }, null>;
  autostart_enable: Command<NoArgs, null>;
  autostart_disable: Command<NoArgs, null>;
  autostart_is_enabled: Command<NoArgs, boolean>;
  get_quick_wake_shortcut: Command<NoArgs, string>;
  set_quick_wake_shortcut: Command<{ shortcut: string }, null>;
  get_managed_directory_root: Command<NoArgs, string>;
  check_permissions: Command<NoArgs, PermissionStatus>;
  request_notification_permission: Command<NoArgs, boolean>;
  request_location_permission: Command<NoArgs, boolean>;
  open_permission_settings: Command<{ permission: PermissionSetting }, null>;
  send_desktop_notification: Command<{ title: string; body: string; sessionId: string }, null>;
  /** Answers the task id a link left pending before the interface was ready, or null. */
  notification_navigation_ready: Command<NoArgs, string | null>;
  set_window_chrome_mode: Command<{ mode: ChromeMode }, null>;
}

/** Starting and stopping the agent. */
interface AgentCommands {
  vestomar_start: Command<NoArgs, null>;
  vestomar_stop: Command<NoArgs, null>;
  vestomar_stop_and_wait: Command<{ sessionId: string; internal: boolean }, null>;
  vestomar_health: Command<NoArgs, VestomarHealth>;
}

/** Conversations, turns and the agent's requests. */
interface ConversationCommands {
  vestomar_new_session: Command<{ directory?: string | null }, NewSessionResult>;
  vestomar_activate_session: Command<{ path: string; directory?: string | null }, ActivatedSession>;
  vestomar_list_sessions: Command<NoArgs, ListedConversation[]>;
  vestomar_delete_session: Command<{ sessionId: string; rolloutPath: string; directory?: string | null }, boolean>;
  vestomar_send_message: Command<SendMessageArgs, null>;
  vestomar_interrupt: Command<SessionIdArgs, null>;
  vestomar_list_approvals: Command<NoArgs, AgentRequest[]>;
  vestomar_respond_approval: Command<{ requestId: number; decision: string }, null>;
  vestomar_respond_user_input: Command<{ requestId: number; answers: QuestionAnswers }, null>;
  vestomar_load_rollout_history: Command<{ path: string }, RolloutRecord[]>;
}

/** Task titles and their generation. */
interface TitleCommands {
  session_title_list: Command<NoArgs, TitleList>;
  session_title_record_prompt: Command<{ sessionId: string; text: string }, RecordedPrompt>;
  session_title_set_auto: Command<{ sessionId: string; title: string; promptTextCount: number }, null>;
  session_title_set_manual: Command<{ sessionId: string; title: string }, null>;
  session_title_delete: Command<SessionIdArgs, null>;
  vestomar_generate_session_title: Command<
    { sessionId: string; promptTexts: string[]; promptTextCount: number; generationSeq: number },
    null
  >;
}

/** Likes and dislikes of assistant messages. */
interface ReactionCommands {
  assistant_reaction_list: Command<NoArgs, ReactionList>;
  assistant_reaction_set: Command<{ sessionId: string; messageId: string; reaction: AssistantReaction }, null>;
  assistant_reaction_clear: Command<{ sessionId: string; messageId: string }, null>;
  assistant_reaction_delete_session: Command<SessionIdArgs, null>;
}

/** Expert Skills, expert tasks and their history. */
interface ExpertCommands {
  /** `experts` is null when the catalog could not be fetched; answers the prepared catalog. */
  vestomar_prepare_expert_skills: Command<{ experts?: Expert[] | null }, Expert[]>;
  vestomar_configure_expert_session: Command<
    {
      sessionId: string;
      account: string;
      configurationId: string;
      logicalTurnId: string;
      continuation: boolean;
      expert?: Expert | null;
      instructions: string;
    },
    null
  >;
  vestomar_record_expert_offer: Command<{ sessionId: string; logicalTurnId: string; offer: ExpertOffer }, null>;
  vestomar_decide_expert_question: Command<
    { sessionId: string; logicalTurnId: string; requestId: string; accepted: boolean; appendedInputs?: unknown[] | null },
    ExpertDecision
  >;
  vestomar_expert_policy: Command<{ sessionId: string; policy: RecommendationPolicy }, null>;
  vestomar_expert_history: Command<SessionIdArgs, ExpertSessionHistory | null>;
  vestomar_expert_definition: Command<SessionIdArgs, Expert | null>;
  vestomar_expert_recovery: Command<SessionIdArgs, ExpertRecovery | null>;
  vestomar_expert_replay: Command<SessionIdArgs, ExpertReplay | null>;
}

/** Workspace browsing, attachments and opening produced files. */
interface WorkspaceFileCommands {
  directory_file_list: Command<{ directory: string; path?: string | null }, DirectoryEntry[]>;
  directory_file_read: Command<{ directory: string; path: string }, FileContent>;
  check_workspace_directory: Command<{ path: string }, WorkspaceDirectoryStatus>;
  open_workspace_directory: Command<{ sessionId?: string | null }, null>;
  /** Answers a "data:" URL of the picture. */
  attachment_image_data_url: Command<{ filePath: string }, string>;
  check_attachment_paths: Command<{ paths: string[] }, AttachmentPathStatus[]>;
  /** Answers the staging directory. */
  get_tmp_upload_dir: Command<NoArgs, string>;
  /** `fileData` is standard base64; answers the written file's path. */
  upload_save_paste_file: Command<{ directoryPath: string; fileName: string; fileData: string; uploadOwnerId: string }, string>;
  /** Answers the copy's path. */
  upload_copy_file_to_directory: Command<{ directoryPath: string; filePath: string; uploadOwnerId: string }, string>;
  /** Answers whether a file was removed. */
  upload_delete_file: Command<{ directoryPath: string; filePath: string; uploadOwnerId?: string | null }, boolean>;
  artifact_compatible_applications: Command<{ path: string }, CompatibleApplication[]>;
  open_artifact_with_application: Command<{ path: string; applicationPath: string }, null>;
  open_artifact_with_system_dialog: Command<{ path: string }, null>;
}

// Shell extensions ("plugin:<extension>|<command>", checked against the capability tables) --------

/** Every window command names its window; the application has one, "main". */
type WindowTarget = { label: string };

export interface WindowSize {
  width: number;
  height: number;
}

export interface WindowPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  position: WindowPosition;
  size: WindowSize;
  scaleFactor: number;
}

type WindowFlag = Command<WindowTarget, boolean>;
type WindowAction = Command<WindowTarget, null>;

interface WindowCommands {
  'plugin:window|is_fullscreen': WindowFlag;
  'plugin:window|is_maximized': WindowFlag;
  'plugin:window|is_minimized': WindowFlag;
  'plugin:window|is_visible': WindowFlag;
  'plugin:window|is_focused': WindowFlag;
  'plugin:window|is_resizable': WindowFlag;
  'plugin:window|is_maximizable': WindowFlag;
  'plugin:window|is_minimizable': WindowFlag;
  'plugin:window|is_closable': WindowFlag;
  'plugin:window|is_decorated': WindowFlag;
  'plugin:window|is_enabled': WindowFlag;
  'plugin:window|is_always_on_top': WindowFlag;
  'plugin:window|scale_factor': Command<WindowTarget, number>;
  'plugin:window|inner_size': Command<WindowTarget, WindowSize>;
  'plugin:window|outer_size': Command<WindowTarget, WindowSize>;
  'plugin:window|inner_position': Command<WindowTarget, WindowPosition>;
  'plugin:window|outer_position': Command<WindowTarget, WindowPosition>;
  'plugin:window|title': Command<WindowTarget, string>;
  'plugin:window|theme': Command<WindowTarget, 'light' | 'dark'>;
  'plugin:window|get_all_windows': Command<NoArgs, string[]>;
  'plugin:window|current_monitor': Command<WindowTarget, Monitor | null>;
  'plugin:window|primary_monitor': Command<WindowTarget, Monitor | null>;
  'plugin:window|available_monitors': Command<WindowTarget, (Monitor | null)[]>;
  'plugin:window|monitor_from_point': Command<WindowTarget & WindowPosition, Monitor | null>;
  'plugin:window|cursor_position': Command<WindowTarget, WindowPosition>;
  'plugin:window|set_size': Command<WindowTarget & WindowSize, null>;
  /** Without a size the minimum is removed. */
  'plugin:window|set_min_size': Command<WindowTarget & Partial<WindowSize>, null>;
  'plugin:window|set_resizable': Command<WindowTarget & { value: boolean }, null>;
  'plugin:window|set_fullscreen': Command<WindowTarget & { value: boolean }, null>;
  'plugin:window|center': WindowAction;
  'plugin:window|show': WindowAction;
  'plugin:window|unminimize': WindowAction;
  'plugin:window|unmaximize': WindowAction;
  'plugin:window|set_focus': WindowAction;
  'plugin:window|internal_toggle_maximize': WindowAction;
  'plugin:window|start_dragging': WindowAction;
}

/** Console levels of the log file: 1 trace, 2 debug, 3 info, 4 warn, 5 error. */
export type PageLogLevel = 1 | 2 | 3 | 4 | 5;

export interface FileStat {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since 1970. */
  mtime: number;
  atime: number;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
  uid: number;
  gid: number;
  /** The file's identity on its device (absent from older shells). */
  ino?: number;
  dev?: number;
}

export interface FileDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name?: string; extensions: string[] }[];
}

export interface FetchRequest {
  url: string;
  method?: string;
  /** [name, value] pairs. */
  headers?: [string, string][];
  bodyBase64?: string;
}

export interface FetchResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** A request of the HTTP extension or a file watch, by the id the extension handed out. */
type ResourceId = { rid: number };

export interface HotswapCheckResult {
  available: boolean;
  version: string | null;
  sequence: number | null;
  notes: string | null;
  mandatory: boolean | null;
  bundle_size: number | null;
}

export interface HotswapVersionInfo {
  version: string | null;
  sequence: number;
  binary_version: string;
  active: boolean;
}

export interface HotswapSourceConfig {
  channel: string | null;
  endpoint: string | null;
  headers: Record<string, string>;
}

/** The page's own wire form for calls whose arguments the extension passes on unread. */
type ExtensionPayload = Record<string, unknown>;

interface ExtensionCommands {
  'plugin:app|name': Command<NoArgs, string>;
  'plugin:app|version': Command<NoArgs, string>;
  'plugin:app|identifier': Command<NoArgs, string>;
  'plugin:event|emit': Command<{ event: string; payload?: unknown }, null>;
  'plugin:event|emit_to': Command<{ event: string; payload?: unknown; target?: unknown }, null>;
  'plugin:log|log': Command<{ level: PageLogLevel; message: string; location?: string }, null>;
  'plugin:fs|stat': Command<{ path: string }, FileStat>;
  /** Answers the bytes themselves. */
  'plugin:fs|read_file': Command<{ path: string }, ArrayBuffer>;
  'plugin:fs|read_text_file': Command<{ path: string }, string>;
  /** Answers the watch id; changes arrive as "fs://watch/<id>" {kind, paths}. */
  'plugin:fs|watch': Command<{ path: string }, number>;
  'plugin:fs|unwatch': Command<ResourceId, null>;
  /** `with` names the application to open it with; otherwise the default one. */
  'plugin:opener|open_path': Command<{ path: string; with?: string }, null>;
  'plugin:opener|open_url': Command<{ url: string }, null>;
  'plugin:opener|reveal_item_in_dir': Command<{ path: string }, null>;
  /** The picture on the system clipboard as PNG bytes; null when it holds none. */
  'plugin:clipboard|read_image': Command<NoArgs, ArrayBuffer | null>;
  /** Null when cancelled, else the chosen path (a list of paths with `multiple`). */
  'plugin:dialog|open': Command<FileDialogOptions, string | string[] | null>;
  /** Answers the request id that the other fetch commands take. */
  'plugin:http|fetch': Command<FetchRequest, number>;
  'plugin:http|fetch_send': Command<ResourceId, FetchResponseHead>;
  'plugin:http|fetch_read_body': Command<ResourceId, ArrayBuffer>;
  'plugin:http|fetch_cancel': Command<ResourceId, null>;
  'plugin:http|fetch_cancel_body': Command<ResourceId, null>;
  /** A press emits "global-shortcut://pressed" {shortcut, state}. */
  'plugin:global-shortcut|register': Command<{ shortcut?: string; shortcuts?: string[] }, null>;
  'plugin:global-shortcut|unregister': Command<{ shortcut?: string; shortcuts?: string[] }, null>;
  'plugin:global-shortcut|is_registered': Command<{ shortcut: string }, boolean>;
  'plugin:process|exit': Command<{ code?: number }, null>;
  'plugin:process|restart': Command<NoArgs, null>;
  'plugin:hotswap|hotswap_check': Command<NoArgs, HotswapCheckResult>;
  /** Answers the downloaded version. */
  'plugin:hotswap|hotswap_download': Command<NoArgs, string>;
  /** Answers the applied version. */
  'plugin:hotswap|hotswap_apply': Command<NoArgs, string>;
  /** Answers the activated version. */
  'plugin:hotswap|hotswap_activate': Command<NoArgs, string>;
  'plugin:hotswap|hotswap_rollback': Command<NoArgs, HotswapVersionInfo>;
  'plugin:hotswap|hotswap_configure': Command<
    { channel?: string | null; endpoint?: string | null; headers?: Record<string, string | null> | null },
    null
  >;
  'plugin:hotswap|hotswap_get_config': Command<NoArgs, HotswapSourceConfig>;
  'plugin:hotswap|hotswap_current_version': Command<NoArgs, HotswapVersionInfo>;
  'plugin:hotswap|hotswap_notify_ready': Command<NoArgs, null>;
  // The crash-report bridge and the self-update extension take the records of their own client
  // libraries; their shapes are fixed by the modules that send them.
  'plugin:sentry|breadcrumb': Command<ExtensionPayload, unknown>;
  'plugin:sentry|envelope': Command<ExtensionPayload, unknown>;
  'plugin:updater|check': Command<ExtensionPayload, unknown>;
  'plugin:updater|download': Command<ExtensionPayload, unknown>;
  'plugin:updater|install': Command<ExtensionPayload, unknown>;
  'plugin:updater|download_and_install': Command<ExtensionPayload, unknown>;
}

// The whole map ----------------------------------------------------------------------------------

export interface CommandMap
  extends DesktopCommands,
    AgentCommands,
    ConversationCommands,
    TitleCommands,
    ReactionCommands,
    ExpertCommands,
    WorkspaceFileCommands,
    WindowCommands,
    ExtensionCommands {}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** The arguments after the command name: optional when the command needs none. */
export type InvokeArgs<K extends CommandName> = {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

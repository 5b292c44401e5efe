// Every text the interface shows to the user, in one place. Tests compare against these constants.

// Start-up and shell
export const kAppName = 'Dravnel';
export const kStartingText = 'Dravnel 正在启动…';
export const kRetryText = '重试';
export const kPreparationPanelLabel = '应用启动准备';
export const kPreparationLoadingTitle = '正在准备专家能力…';
export const kPreparationLoadingHint = '首次准备可能需要一些时间，完成后即可开始使用。';
export const kPreparationErrorTitle = '启动准备未完成';
export const kPreparationFailed = '启动准备失败，请检查网络后重试';

// Expert catalog
export const kCatalogShapeUnsupported = '专家目录格式不受支持';
export const kCatalogEntryInvalid = '专家配置不完整或无效';
export const kSignInFirst = '请先登录';
export const kPreparationNotDone = '应用启动准备尚未完成';
export const kCatalogMissing = '服务未返回专家目录，请重试';
export const kExpertConfirmFailed = '专家功能确认失败，请重试';
export const kPinSaveFailed = '置顶状态保存失败，请重试';
export const kExpertPageTitle = '专家';
export const kExpertPageSubtitle = '把专业的事，交给对的人';
export const kExpertServiceUnavailable = '专家服务暂时不可用，请稍后重试';
export const kExpertLoadFailed = '专家信息加载失败，请检查网络后重试';
export const kExpertRefreshFailed = '更新失败。';
export const kExpertShowingCached = '正在展示本机缓存的专家。';
export const kExpertCheckNetwork = '请检查网络后重试。';
export const kExpertLoading = '正在加载专家…';
export const kExpertNonePublished = '暂无已发布的专家';
export const kExpertUse = '启用';
export const kQuickPromptsLabel = '专家快捷提示词';
export const kQuickPromptsBack = '查看前面的快捷提示词';
export const kQuickPromptsMore = '查看更多快捷提示词';
export const quickPromptLabel = (expertName: string, label: string) => `${expertName}：${label}`;
export const kExpertFallbackNotice = '专家暂时不可用，已降级为常规模式';
export const kExpertSendUnconfirmed = '专家任务提交未得到确认';
export const kExpertProtocolError = '专家推荐格式或时机不正确，任务未自动接续，请重试';
export const kExpertRuntimeClosed = '专家运行时已关闭';
export const kExpertInitializing = '专家功能正在初始化，请稍后重试';
export const kSignInChanged = '登录状态已变化，请重试';
export const kExpertOwnershipStopUnconfirmed = '专家任务停止未确认，不能切换运行时';
export const kExpertRuntimeSwitching = '专家运行时正在切换或停止状态未确认，请稍后重试';
export const kExpertStartPreparing = '当前任务正在准备';
export const kExpertCatalogNotReady = '专家目录尚未就绪';
export const kExpertTaskStillRunning = '当前任务尚未结束';
export const kExpertSwitchPending = '请先处理专家切换选择';
export const kExpertTargetGone = '目标专家已不可用';
export const kExpertTaskCancelled = 'Expert task cancelled';
export const kOfferRecommendLabel = '专家推荐';
export const kOfferSwitchLabel = '专家切换';
export const kOfferAcceptRecommend = '启用专家';
export const kOfferAcceptSwitch = '立即切换';
export const offerDeclineText = (kind: 'recommend' | 'switch', seconds: number) => `${kind === 'recommend' ? '跳过' : '暂不'} (${seconds}s)`;
export const kExpertPreparingRuntime = '正在准备专家运行环境';
export const kOwnershipBannerLabel = '专家运行时恢复';
export const kOwnershipBannerTitle = '专家运行时切换未完成，已暂停发送新任务。';
export const kOwnershipBannerHint = '重试会先确认旧任务已停止，再连接当前账号的运行时；不会重跑旧任务。';
export const kOwnershipRetry = '重试停止并恢复';
export const kOwnershipRetrying = '正在确认停止…';
export const kExpertTryAsking = '试试这样问';
export const kExpertDetailClose = '关闭专家详情';
export const kAddFileOrExpert = '添加文件或选择专家';
export const kShowMoreExperts = '查看更多专家';
export const removeSelectedExpert = (name: string) => `移除所选专家：${name}`;
export const kExpertIntroTitle = '专家上线，专业的事交给专家';
export const kExpertIntroBody = '为任务选择一位专家，由专家按其职责和工作方法完成；也可以让 Dravnel 为你推荐合适的专家。';
export const kExpertIntroTry = '去试试';
export const kExpertIntroConfirming = '正在确认';
export const kExpertIntroClose = '关闭专家介绍';
export const kExpertOfferNotificationTitle = '前往应用';
export const expertOfferNotificationBody = (kind: 'recommend' | 'switch', name: string) =>
  kind === 'recommend' ? `Dravnel 推荐由「${name}」接手，请前往应用内确认` : `Dravnel 建议换用「${name}」，请前往应用内确认`;
export const kExpertWorking = '正在处理你的任务';
export const kExpertRecoveryIncomplete = '专家选择恢复记录不完整';
export const expertViewLabel = (name: string) => `查看${name}`;
export const expertUseLabel = (name: string) => `启用${name}`;
export const expertPinLabel = (name: string, pinned: boolean) => `${pinned ? '取消置顶' : '置顶'}${name}`;

// Tasks
export const kNewTaskTitle = '新任务';
export const kUntitledTitle = 'Untitled';
export const kDefaultGroupName = '默认';

// Client and health check
export const kUnknownError = 'Unknown error';
export const kHealthCheckFailed = '检查本地服务状态失败，请重试';
export const kHealthDisconnected = '本地服务连接已断开，请重启应用后重试';
export const kHealthBusy = '本地服务暂时繁忙，请稍后重试';
export const timedOutWaitingFor = (label: string) => `Timed out waiting for ${label}`;

// Session store
export const kLoadSessionsFailed = '加载会话列表失败';
export const kLoadHistoryFailed = '加载会话历史失败';
export const kRefreshPermissionsFailed = '刷新权限请求失败';

// Notifications
export const kNotificationTitle = 'Dravnel';
export const kNotificationRoundDone = 'Dravnel已为您生成回答，点击即可查看';
export const kNotificationRoundFailed = 'Dravnel未能完成本次任务，点击查看详情';
export const kNotificationRoundAborted = 'Dravnel的回复已被终止，点击即可查看';
export const kNotificationApprovalTitle = '前往应用';
export const kNotificationApprovalBody = '请前往Dravnel应用内确认本次操作';

// Workspaces and task deletion
export const kDefaultGroupRenameRefused = '默认分组不可重命名';
export const kWorkspaceNameEmpty = '工作区名称不能为空';
export const kDeletionNeedsPathAndSessions = 'Workspace deletion requires a path and at least one session';
export const kCommittedDeletionNotCancellable = 'Committed workspace deletion cannot be cancelled';
export const kDeletionCleanupPending = 'Workspace deletion cannot complete while durable cleanup is pending';
export const kClientUnavailable = 'Vestomar client unavailable';
export const kDeleteFailedPrefix = '删除失败：';
export const kDeleteFailedRetryLater = '删除失败，请稍后再试';

// Titles and reactions
export const kTitleEmpty = '标题不能为空';
export const kReactionSaveFailed = '保存反馈失败';

// Prompt submission
export const kWorkspaceMissing = '该项目文件夹已被删除或移动';
export const kWorkspacePermissionDenied = '没有权限访问该项目文件夹，请授权或重新选择目录';
export const kWorkspaceUnavailable = '无法访问该项目文件夹，请重试或重新选择目录';
export const kCreateTaskFailed = '创建任务失败，请重试';
export const kSendFailed = '发送消息失败';
export const kAttachmentsMissing = '有附件被删除或移动';

// Composer
export const kSend = '发送';
export const kStopGenerating = '停止生成';
export const kComposerPlaceholder = 'Dravnel会在你电脑里自动查找并完成，@引用附件';
export const kAiNote = '内容由AI生成，请注意核查';
export const kAddFile = '添加文件';
export const kNoAttachmentsYet = '当前对话中暂无附件';
export const kNoMatchingAttachments = '没有匹配的附件';
export const moreMentionResults = (n: number) => `还有 ${n} 个结果`;
export const removeReferenceLabel = (name: string) => `删除引用 ${name}`;
export const kChooseWorkspace = '选择工作区';
export const kChooseDirectory = '选择目录';
export const kRecentWorkspaces = '最近工作区';
export const kClearWorkspace = '清除工作区';
export const currentWorkspaceLabel = (name: string) => `当前工作区：${name}`;
export const kFolderPickerFailed = '无法打开文件夹选择器';
export const kPickedFolderCheckFailed = '无法访问所选项目文件夹，请重新选择';
export const kRecentFolderCheckFailed = '无法访问该项目文件夹';
export const kWelcomeBefore = '我们可以在';
export const kWelcomeAfter = '中做些什么？';
export const kWelcomeSlogan = '把电脑上的事交给 Dravnel，一句话开始';

// Attachments
export const kTooManyAttachments = '最多可引用 10 个文件或图片';
export const kFileTooLarge = '上传文件大小不能超过 200MB';
export const filesTooLarge = (n: number) => `${n} 个文件大小不能超过 200MB`;
export const fileSizeUnreadable = (name: string) => `无法读取文件 "${name}" 的大小，已跳过`;
export const filesSizeUnreadable = (n: number) => `${n} 个文件无法读取大小，已跳过`;
export const kFilePickerFailed = '无法打开文件选择器';
export const kChooseFiles = '选择文件';
export const kStagingFolderFailed = '无法创建临时上传目录';
export const kPasteTooLarge = '上传文件大小不能超过 50MB';
export const kPasteSaveFailed = '保存粘贴文件失败';
export const kDropOutsideZone = '请拖拽到中间高亮区域后松手';
export const filesAdded = (n: number) => `已添加 ${n} 个文件`;
export const kDropHint = '将文件拖拽到此处，松手上传';
export const kRemoveImage = '移除图片';
export const kRemoveFile = '移除文件';
export const kUnnamedAttachment = 'Attachment';

// Task sidebar
export const kNewTask = '新建任务';
export const kExperts = '专家';
export const kTaskList = '任务列表';
export const kNoTasks = '暂无任务';
export const kCollapseAllLabel = '收起全部工作区';
export const kCollapseAll = '收起全部';
export const kExpandAllLabel = '展开全部工作区';
export const kExpandAll = '展开全部';
export const kSortTasks = '任务分组排序';
export const kSortByUpdated = '按更新时间';
export const kSortByCreated = '按创建时间';
export const expandWorkspaceLabel = (name: string) => `展开工作区 ${name}`;
export const collapseWorkspaceLabel = (name: string) => `收起工作区 ${name}`;
export const kExpand = '展开';
export const kCollapse = '收起';
export const kMoreActions = '更多操作';
export const workspaceMoreLabel = (name: string) => `工作区 ${name} 更多操作`;
export const newTaskInWorkspaceLabel = (name: string) => `在工作区 ${name} 新建任务`;
export const kPin = '置顶';
export const kUnpin = '取消置顶';
export const kOpenInFolder = '在文件夹中打开';
export const kRename = '重命名';
export const kDelete = '删除';
export const kCheckingWorkspace = '正在检查项目文件夹';
export const kOpenWorkspaceFailed = '无法打开工作区文件夹';
export const kRenameNotOffered = '当前版本暂未提供重命名接口';
export const kRenameTaskTitle = '重命名会话';
export const kRenameWorkspaceTitle = '重命名工作区';
export const kCancel = '取消';
export const kSave = '保存';
export const kSaved = '已保存';
export const kRenameFailed = '重命名失败，请重试';
export const kClose = '关闭';
export const kDeleteTask = '删除任务';
export const kDeleteTaskQuestion = '确定要删除这个任务吗？';
export const kDeleteTaskNote = '该任务自己的目录和目录里的文件会一并删除，此操作无法撤销';
export const kDeleteWorkspaceDescription = '这将删除该工作区下的所有任务，以及每个任务自己的目录和目录里的文件。 工作区目录本身会保留。此操作无法撤销。';
export const kConfirm = '确认';
export const kTaskCompleted = '任务已完成';
export const kAwaitingConfirmation = '待确认';
export const kCollapseSidebar = '收起侧边栏';
export const kExpandSidebar = '展开侧边栏';
export const kBonusBannerClose = '关闭注册奖励提示';

// Conversation parts
export const kAbortSummaryText = 'Dravnel的回复已被你终止';
export const kReconnectingText = '正在重新连接...';
export const kStreamError = 'Stream error';
export const kErrorToolName = 'Error';
export const kApplyingChanges = 'Applying changes...';
export const kChangesApplied = 'Changes applied';
export const kMcpToolTitle = 'MCP tool';
export const kSearchTitlePrefix = 'Search: ';
export const kSearchTitle = 'Search';
export const kViewImageTitle = 'View image';
export const kFunctionTitle = 'Function';

// Request cards
export const kInputRequiredTitle = 'Input Required';
export const kProvideInputDescription = 'Please provide input';
export const kCommandExecutionTitle = 'Command Execution';
export const kFileModificationTitle = 'File Modification';

// Agent error texts, shown in place of the agent's message for its error code
export const kErrInsufficientCredits = '当前积分余额不足，请升级额度后继续使用';
export const kErrServerBusy = '当前服务器繁忙，请稍后新开对话窗口重试。';
export const kErrNoAccess = '当前无访问权限，请检查令牌权限或接口配置';
export const kErrRequestTooLarge = '请求内容过大或格式无效，请调整后重新发送';
export const kErrUnsupportedApi = '当前接口类型暂不支持';
export const kErrFormatConversion = '请求格式转换失败，请调整后重试';
export const kErrInvalidBody = '请求体无效，请检查请求内容后重试';
export const kErrTooFrequent = '请求过于频繁，请等待后新开对话窗口重试。';
export const kErrSecurityPolicy = '请求内容触发安全策略，请调整后重试';
export const kErrSystemLoaded = '当前系统处理请求较多，请稍等片刻后重试。';
export const kErrKeyExpired = '当前Key已失效，请联系客服处理';
export const kErrInputTooLong = '输入内容过长，请精简后重试。';
export const kErrSensitiveContent = '涉及敏感内容，请重新输入。';

// Context guards
export const kUseSessionOutsideProvider = 'useSession must be used within a SessionProvider';
export const kUseTaskGroupOutsideProvider = 'useWorkspaceTaskGroup must be used within a WorkspaceTaskGroupProvider';
export const kUsePromptOutsideProvider = 'usePrompt must be used within a PromptProvider';
export const kUsePageServicesOutsideProvider = 'usePageServices must be used within a PageServicesProvider';
export const kRootElementNotFound = 'Root element not found';

// Conversation view
export const kStepRunning = '正在执行中';
export const kStepCommandDone = '已执行命令';
export const kStepDone = '已执行';
export const kStepCommand = '执行命令';
export const kStep = '执行';
export const kStepsLabel = '步骤*';
export const kReasoningTitle = '深度思考';
export const kReasoningExpand = '展开深度思考';
export const kReasoningCollapse = '收起深度思考';
export const kReasoningEmpty = '思考中...';
export const kAssistantImageName = '助手图片';
export const kCreditNoticeBefore = '当前积分余额不足，请 ';
export const kCreditUpgrade = '升级额度';
export const kCreditNoticeAfter = ' 后继续使用';
export const kContactSupport = '联系客服';
export const kCopyCode = '复制代码';
export const kMailCopied = '邮箱已复制';
export const kArtifactSynced = '已同步成最新版';
export const kArtifactMissing = '文件不存在，可能已被移动或删除';
export const kOpenWithFailed = '无法使用该应用打开文件';
export const kShowAll = '显示全部';
export const kCopy = '复制';
export const kCopyUserText = '复制用户输入文本';
export const kCopyAssistantText = '复制助手回答文本';
export const kCopied = '已复制';
export const kCopyFailed = '复制失败';
export const kAttachmentFallbackName = 'Attachment';
export const kLike = '点赞';
export const kDislike = '不喜欢';
export const kPlanTitle = '任务规划 ';
export const kPlanExpand = '展开任务规划';
export const kPlanCollapse = '收起任务规划';
export const kAnchorNavLabel = '用户消息快捷导航';
export const kScrollToBottom = '回到底部';
export const thinkingTips = [
  'tollo 在电脑前思考',
  'tollo 正在认真工作',
  'tollo 陷入了沉思',
  'tollo 若有所思地盯着屏幕',
  'tollo 正在冥想代码',
  'tollo 正在键盘上跳舞',
  'tollo 伸了个懒腰',
  'tollo 打了个哈欠',
  'tollo 甩了甩尾巴',
  'tollo 舔了舔爪子',
  'tollo 眯起了眼睛',
  'tollo 竖起了耳朵',
] as const;

// Approval and question cards
export const kApprovalTitle = '需要你的确认';
export const kApprovalPending = '等待确认';
export const kApprovalApproved = '已确认执行';
export const kApprovalDenied = '暂不执行';
export const kApprovalHeading = '请确认后继续执行';
export const kApprovalSkip = '暂不执行';
export const kApprovalConfirm = '开始执行';
export const approvalConfirmCountdown = (seconds: number) => `开始执行（${seconds}s）`;
export const kApprovalApprovedNote = '已确认执行，将继续后续步骤';
export const kApprovalDeniedNote = '已跳过此步骤，Dravnel将调整方案继续执行';
export const kQuestionMulti = '多选';
export const kQuestionSingle = '单选';
export const kQuestionPrevious = '上一题';
export const kQuestionNext = '下一题';
export const kQuestionCustom = '自定义';
export const kQuestionCustomPlaceholder = '请在此输入具体说明';
export const kQuestionContinue = '继续';
export const kQuestionSubmit = '提交';
export const questionSkipAll = (seconds: number) => `跳过全部(${seconds}s)`;
export const kQuestionNoPreference = '无特别偏好';
export const kPendingNoticeText = '有任务正在等待你的确认 ｜';
export const kPendingNoticeButton = '去查看';
export const pendingNoticeLabel = (count: number) => (count > 1 ? `去查看待确认任务，共 ${count} 个` : '去查看待确认任务');

// Sign-in
export const kSignInServiceError = '服务端异常，请稍候重试';
export const kSignInNetworkError = '网络请求失败，请检查网络连接';
export const kSignInFailed = '登录失败，请稍后重试';
export const kApiKeyInitFailed = 'API Key 初始化失败，请稍后重试';
export const kInvalidSessionText = '登录状态无效，请重新登录';
export const kOfflineNoKeyNotice = '暂时无法连接服务，本机没有可用的 API Key，请联网后重新登录';
export const kPhoneLabel = '手机号';
export const kPhonePlaceholder = '请输入你的手机号';
export const kPhoneRequired = '请输入手机号';
export const kPhoneInvalid = '请输入正确的手机号';
export const kCodeLabel = '验证码';
export const kCodePlaceholder = '请输入你收到的短信验证码';
export const kCodeInvalid = '请输入正确的验证码';
export const kReferralLabel = '邀请码';
export const kReferralOptional = '(可选)';
export const kReferralPlaceholder = '请输入邀请码';
export const kSignInButton = '登录';
export const kSigningIn = '登录中...';
export const kGetCode = '获取验证码';
export const kSendingCode = '发送中...';
export const resendIn = (seconds: number) => `重新发送 ${seconds}s`;
export const kCaptchaInitializing = '初始化中...';
export const kCaptchaUnavailableButton = '验证不可用';
export const kAgreementLabel = '同意服务条款和隐私政策';
export const kAgreementPrefix = '我已阅读并同意';
export const kTermsLink = '服务条款';
export const kAgreementAnd = '和';
export const kPrivacyLink = '隐私政策';
export const kAgreementRequired = '请阅读并勾选服务条款和隐私政策';
export const kLoginHelpLink = '登录遇到问题？';
export const kLoginHelpTitle = '扫码联系客服';
export const kLoginHelpQrAlt = '小助手微信二维码';
export const kLegalClose = '关闭';
export const kCaptchaScriptLoadFailed = '阿里云验证码脚本加载失败';
export const kCaptchaScriptInitFailed = '阿里云验证码脚本初始化失败';
export const kCaptchaUnavailable = '阿里云验证码不可用';
export const kCaptchaEmptyParam = '验证码校验参数为空';
export const kCaptchaInitFailed = '验证码初始化失败';
export const captchaInitFailedWith = (reason: string) => `验证码初始化失败：${reason}`;

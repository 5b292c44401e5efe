// The texts the right sidebar, the workspace panel and the previews show.

export const kWorkspaceHeading = '工作区';
export const kWorkspaceEmpty = '暂无';
export const kWorkspacePanelCollapseTitle = '收起工作区';
export const kWorkspacePanelExpandTitle = '展开工作区';
export const kWorkspacePanelCollapseLabel = '收起工作区面板';
export const kWorkspacePanelExpandLabel = '展开工作区面板';
export const kWorkspacePermissionDenied = '没有权限访问该项目文件夹，请授权或重新选择目录';

export const kSidebarExpand = '展开右侧边栏';
export const kSidebarCollapse = '收起右侧边栏';
export const kFullscreenEnter = '全屏预览';
export const kFullscreenExit = '退出全屏预览';
export const kSidebarEmpty = '点击工作区文件以预览';
export const kResizeHandleTitle = '拖拽调整宽度，双击恢复默认';
export const kTabClose = '关闭';
export const kTabCloseLabel = (name: string) => `关闭 ${name}`;
export const kFileMissing = '文件不存在，可能已被移动或删除';

export const kOpenWith = '打开方式';
export const kRevealItem = '打开文件所在位置';
export const kApplicationsFailed = '无法获取应用列表';

export const kUnsupportedTitle = '无法预览该文件';
export const kUnsupportedText = '该文件格式暂不支持内置预览';
export const kOpenExternally = '用外部应用打开';
export const kRefreshBanner = '刷新以查看最新内容';
export const kUpdatedHint = '已更新至最新版本';
export const kLoading = '加载中...';
export const kFitWidth = '适应宽度';
export const kTooLargeTitle = '文件过大，已暂停预览';
export const kTooLargeText = (megabytes: string, limit: number) =>
  `文件大小为 ${megabytes} MB，超过 ${limit} MB。 内置预览可能影响应用响应，建议使用外部应用打开。`;

export const kOpenFailed = '无法打开该文件';
export const kRevealFailed = '无法打开文件所在位置';
export const kOpenWithFailed = '无法使用该应用打开文件';

export const kHtmlFrameTitle = (name: string) => `HTML 预览：${name}`;
export const kWordFrameTitle = 'Word 预览';
export const kPresentationFrameTitle = '演示文稿预览';
export const kCodeLabel = (name: string) => `源代码预览：${name}`;
export const kPdfPageLabel = (n: number) => `PDF 第 ${n} 页`;
export const kPdfPageFailed = '该页面无法渲染';
export const kTableEmpty = '该文件没有可展示的内容';

/** Failure title and description of each previewable kind. */
export const kFailureTexts = {
  csv: { title: '无法预览该 CSV 文件', text: '文件可能已损坏或使用了不支持的文本编码' },
  spreadsheet: { title: '无法预览该表格文件', text: '文件可能已损坏或已加密' },
  markdown: { title: '无法读取该文件', text: '请确认文件仍然存在并可访问' },
  html: { title: '无法读取该文件', text: '请确认文件仍然存在并可访问' },
  code: { title: '无法预览该源代码文件', text: '文件可能是二进制格式或使用了不支持的文本编码' },
  pdf: { title: '无法预览该 PDF', text: '文件可能已损坏、受密码保护或包含不支持的内容' },
  docx: { title: '无法预览该 Word 文档', text: '文件可能已损坏或包含不支持的内容' },
  pptx: { title: '无法预览该演示文稿', text: '文件可能已损坏或包含不支持的内容' },
} as const;

// Table loading failures (the worker protocol's and the loader's own).
export const kTableTooLarge = 'Table exceeds the preview size limit';
export const kTableUnexpectedResponse = 'Unexpected table worker response';
export const kTableWorkerStopped = 'Table worker stopped';
export const kTableLoadCancelled = 'Table load cancelled';
export const kTableNotLoaded = 'Table has not been loaded';
export const kTableUnparsable = 'Unable to parse table';

export const kLogWatchFailed = 'Failed to watch session directory:';

// The texts of credits, orders, the pricing page and its dialogs.

export const kBillingSignInFirst = '请先登录';
export const kPlanNotPurchasable = '当前套餐不可购买';
export const kPaymentQrFailed = '支付二维码生成失败，请稍后重试';
export const kPaymentSessionMissing = '支付会话不存在';
export const kRedeemResultOdd = '兑换结果异常，请稍后刷新积分';
export const kServiceFailed = '服务异常，请稍后重试';
export const kPaymentNetworkFailed = '支付服务连接失败，请检查网络连接';
export const kPaymentPollFailed = '支付状态查询失败，正在重试';
export const kRedeemNetworkFailed = '兑换失败，请检查网络连接';
export const kUpgradeNetworkFailed = '积分升级状态更新失败，请检查网络连接';

// Plans
export const kPlanExperienceName = '体验版';
export const kPlanExperienceDescription = '适合轻量体验和低频任务';
export const kPlanTurboName = '涡轮加速包';
export const kPlanTurboDescription = '适合日常开发、多轮任务和持续使用';
export const kPlanRocketName = '火箭加速包';
export const kPlanRocketDescription = '适合高频任务、复杂链路和重度用户';
export const kFirstPurchaseBadge = '限时首购';
export const kPlanExperienceFeatures = ['2000 体验积分', '体验 Dravnel 全部基础能力', '积分永久有效'];
export const kPlanTurboFeatures = ['到账 2000 积分，进阶体验', '覆盖日常高频任务', '支持文档、文件、网页等常用任务', '新功能优先体验', '积分永久有效'];
export const kPlanRocketFeatures = ['到账 6000 积分，全面加速', '适合复杂任务和更长时间的连续任务', '支持文档、文件、网页等常用任务', '新功能优先体验', '积分永久有效'];

// Order states as the bill shows them
export const kOrderStatusLabels = {
  created: '待支付',
  paid: '积分发放中',
  completed: '已完成',
  failed: '失败',
  closed: '已关闭',
} as const;

// Pricing page
export const kPricingBack = '返回';
export const kPricingTitle = '选择你的万事加速计划';
export const kPricingSubtitle = '解锁更多积分，让 Dravnel 全速运转';
export const kPricingLoadFailed = '套餐信息加载失败，请稍后重试';
export const kPricingReload = '重新加载';
export const kPricingLoading = '正在加载套餐…';
export const kRedeemOpen = '兑换积分';
export const kCampaignRulesButton = '活动说明';
export const kCampaignRulesTitle = 'Dravnel首充优惠活动规则';
export const kFaqTitle = '常见问题';
export const kFreePrice = '限时免费';
export const kOriginalPricePrefix = '原价：';
export const kBuyNow = '立即购买';
export const kFreeTrial = '免费试用';
export const kDialogClose = '关闭';

// Payment dialog
export const kPaymentSummaryTitle = 'Dravnel';
export const kPaymentDue = '待支付金额';
export const kPaymentPlan = '套餐';
export const kPaymentCredits = '到账积分';
export const kPaymentAccount = '充值帐户';
export const kPaymentCurrentAccount = '当前账号';
export const kPaymentListPrice = '原价金额';
export const kPaymentDiscount = '优惠';
export const kPaymentPayable = '应付金额';
export const kPaymentChooseMethod = '选择支付方式';
export const kPaymentAlipay = '支付宝';
export const kPaymentWechat = '微信支付';
export const kPaymentAgreementPrefix = '支付即表示你已阅读并同意';
export const kPaymentAgreementLink = '《Dravnel》付费服务协议';
export const kPaymentAgreementTitle = 'Dravnel 付费服务协议';
export const kPaymentQrAlt = '支付二维码';
export const kAlipayFrameTitle = '支付宝支付';
export const kAlipayLoading = '正在加载支付宝收银台';
export const kQrCreating = '正在生成二维码';
export const kQrExpired = '二维码已过期';
export const kQrRefresh = '点击刷新';
export const kQrFailed = '二维码加载失败';
export const kQrRetry = '点击重试';
export const kPaymentPaidTitle = '支付成功';
export const kCreditsDelivering = ' 积分发放中';
export const kCreditsLate = '积分暂未到账，请稍后刷新状态或在积分明细中查看';
export const kRefreshStatus = '刷新状态';
export const kPaymentFailedTitle = '支付失败';
export const kPaymentFailedText = '本次支付未完成，请重新发起支付';
export const kOrderClosedTitle = '订单已关闭';
export const kOrderClosedText = '请重新获取支付二维码';
export const kPayAgain = '重新支付';
export const kPurchaseDone = '购买成功';
export const kCreditsArrived = ' 积分已到账';
export const kDone = '完成';
export const kClosePayment = '关闭支付';
export const kCreditsUnit = ' 积分';

// Redemption dialog
export const kRedeemTitle = '积分兑换';
export const kRedeemField = '兑换码';
export const kRedeemPlaceholder = '请输入兑换码';
export const kRedeemEmpty = '请输入兑换码';
export const kRedeemCancel = '取消';
export const kRedeemSubmit = '立即兑换';
export const kRedeemRunning = '兑换中';
export const kRedeemClose = '关闭积分兑换';
export const kRedeemDone = '兑换成功';

// Credit-upgrade notice
export const kUpgradeTitle = '积分体系升级公告';
export const kUpgradeText = '我们对积分体系进行了调整和升级，所有积分已同步迁移到新体系，原有积分不受影响，可继续正常使用。';
export const kUpgradeConfirm = '我已知晓';
export const kUpgradeConfirming = '正在确认';
export const kUpgradeClose = '关闭积分体系升级公告';

// Referral
export const kProductSite = 'https://www.dravnel.cn';
export const kReferralBanner = '邀请奖励';
export const kReferralBannerText = '邀请好友即送价值 49 元涡轮加速包，双方同享！';
export const kReferralPlan = 'Dravnel 邀请计划';
export const kReferralHeading = '邀请好友，一起加速';
export const kReferralTextFirst = '好友使用你的邀请码注册并完成首次对话，';
export const kReferralTextSecond = '你和好友各得1份价值49元的涡轮加速包（含2000积分）。';
export const kReferralCodeLabel = '专属邀请码';
export const kReferralCodeUnknown = '------';
export const kReferralCopy = '复制';
export const kReferralInvitedPrefix = '已邀请 ';
export const kReferralInvitedLimit = '/5';
export const kReferralPeople = ' 人';
export const kReferralEarnedPrefix = '已获得 ';
export const kReferralPhoneHeading = '用户手机号';
export const kReferralTimeHeading = '邀请时间';
export const kReferralNone = '暂无邀请记录';
export const kReferralNoneHint = '邀请用户后，邀请记录将展示在这里';
export const kReferralRulesButton = '活动说明';
export const kReferralRulesHeading = '“邀请新用户得积分”活动';
export const kReferralBack = '返回';
export const kReferralClose = '关闭';
export const kReferralShareText =
  '最近发现一个很好用的桌面 AI 执行助手 Dravnel，能帮你处理工作和生活中的文件、资料以及各种电脑任务。注册时填写我的邀请码并登录桌面端，完成首次对话后，一起让 AI 帮我们加速！';
export const kReferralCopied = '已复制到剪切板';
export const kReferralCopyFailed = '复制失败，请手动复制';
export const kReferralLoadFailed = '邀请码加载失败，请稍后重试';
export const kReferralTermsLink = '《Dravnel 服务条款》';
export const kReferralPrivacyLink = '《Dravnel 隐私政策》';
export const kLogReferralLinkFailed = '[WelcomePage] failed to open referral rule link';

// The account page's credit and bill sections
export const kPointsUsage = '积分用量';
export const kGetMorePoints = '获取更多积分';
export const kPointsUsageLoading = '积分用量加载中…';
export const kPointsRemaining = '剩余';
export const kRewardsTitle = '活动奖励';
export const kRewardsInfo = '通过邀请好友等官方活动免费获取的积分用量，后续将优先消耗.';
export const kRewardExpired = '已过期';
export const kRewardExpiresPrefix = '到期时间：';
export const kLedgerTitle = '积分明细';
export const kLedgerColumns = ['时间', '类型', '积分明细'];
export const kLedgerLoading = '积分明细加载中…';
export const kLoadFailedRetry = '加载失败，点击重试';
export const kLedgerEmpty = '暂无积分记录';
export const kLedgerNetworkFailed = '积分信息加载失败，请检查网络连接';
export const kOrderColumns = ['订单编号', '购买时间', '充值包', '积分', '价格', '状态'];
export const kOrdersLoading = '账单加载中…';
export const kOrdersEmpty = '暂无订单记录';
export const kOrdersNetworkFailed = '账单加载失败，请检查网络连接';
export const kUnpaidTime = '--';
export const kPagerPrevious = '上一页';
export const kPagerNext = '下一页';
export const kPagerNoData = '暂无数据';
export const pagerLabel = (page: number, count: number) => `第 ${page} 页，共 ${count} 页`;

// Sign-up bonus banner
export const kBonusBannerPrefix = '新用户注册即送 ';
export const kBonusBannerClose = '关闭注册奖励提示';

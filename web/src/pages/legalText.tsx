// The terms of service and the privacy policy shown from the sign-in screen's agreement row.
export function LegalText() {
  return (
    <article class="legal-text">
      <h2>服务条款</h2>
      <p>欢迎使用 Dravnel。Dravnel 是一款运行在你电脑上的 AI 助手：你在对话中提出的任务由助手在你选择的工作区内完成，执行命令和修改文件前会征得你的同意。</p>
      <p>你应妥善保管账号与验证码，不得利用本产品从事违法活动或侵害他人权益。积分按页面公示的规则计费，已消耗的积分不予退还。</p>
      <p>我们可能根据产品变化更新本条款，更新后继续使用即视为同意更新后的条款。</p>
      <h2>隐私政策</h2>
      <p>我们收集你的手机号用于登录和账号安全，收集必要的使用事件用于改进产品。对话内容与工作区文件保存在你的电脑上，仅在完成你发起的任务时发送给模型服务。</p>
      <p>登录凭据保存在系统钥匙串中。你可以随时退出登录；如需注销账号或导出数据，请通过“联系我们”与我们联系。</p>
    </article>
  );
}

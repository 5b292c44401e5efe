// The explanatory texts of the pricing page: the first-purchase campaign rules, the questions and
// answers, and the paid-service agreement.

export const kFaqItems: { question: string; answer: string }[] = [
  {
    question: '计费说明',
    answer: '每次任务按实际消耗的模型用量扣除积分，任务越复杂、步骤越多，消耗的积分越多。积分余额与明细可在“设置 - 积分”中查看。',
  },
  {
    question: '支付后多久到账？',
    answer: '支付成功后积分通常在 1 分钟内到账。如长时间未到账，请在积分明细中查看，或通过“联系我们”反馈订单编号。',
  },
  {
    question: '积分是否有有效期？',
    answer: '购买获得的积分永久有效；通过活动获得的奖励积分以活动页面注明的到期时间为准，并优先消耗。',
  },
];

export function CampaignRules() {
  return (
    <article class="billing-legal">
      <p>1. 活动期间，未在 Dravnel 购买过加速包的账号，首次购买“涡轮加速包”可享首充优惠价 ¥9.9（原价 ¥49），到账 2000 积分。</p>
      <p>2. 每个账号仅可享受一次首充优惠；优惠价以支付页面显示的应付金额为准。</p>
      <p>3. 活动截止时间为 2026 年 12 月 31 日 23:59:59（北京时间）。</p>
      <p>4. 通过不正当手段参与活动的，Dravnel 有权取消其活动资格并收回相应积分。</p>
    </article>
  );
}

export function PaidServiceAgreement() {
  return (
    <article class="billing-legal">
      <h3>一、服务内容</h3>
      <p>Dravnel 付费服务指你通过购买加速包获得积分，并使用积分执行 Dravnel 中的任务。积分仅限本账号使用，不可转让、不可提现。</p>
      <h3>二、价格与支付</h3>
      <p>加速包的价格以支付页面显示的金额为准。你可通过支付宝或微信支付完成付款，支付成功后积分发放至当前登录账号。</p>
      <h3>三、退款</h3>
      <p>积分属于虚拟商品，发放后不支持退款；因系统原因导致重复扣款或积分未到账的，我们将在核实后为你处理。</p>
      <h3>四、其他</h3>
      <p>我们可能根据业务调整本协议，调整后的协议将在页面公布；你继续购买即视为接受调整后的协议。</p>
    </article>
  );
}

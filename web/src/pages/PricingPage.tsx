// The pricing page; filled by the billing module.
export function PricingPage(props: { source: string; onBack: () => void }) {
  return <section class="page page-pricing" data-source={props.source} />;
}

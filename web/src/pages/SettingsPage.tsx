// The account and settings page; filled by the settings module.
export function SettingsPage(props: { section: string; onClose: () => void; onOpenPricing: () => void }) {
  return <section class="page page-settings" data-section={props.section} />;
}

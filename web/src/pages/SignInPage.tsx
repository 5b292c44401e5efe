// The sign-in screen; filled by the sign-in module.
export function SignInPage() {
  return <section class="page page-sign-in" />;
}

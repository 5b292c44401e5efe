// The sign-in endpoints of the maker's service and the records they answer.
import type { ServiceClient } from '../client/serviceClient';

export interface UserInfo {
  username: string;
  mobile_phone: string;
  avatar_url: string;
  api_key: string;
  credits: number;
  used_credits: number;
  total_credits: number;
  is_first_purchase_discount: boolean;
}

export interface TokenResponse {
  access_token: string;
  refresh_token: string;
  /** Seconds since 1970: the end of the session, after which no refresh is tried. */
  expires_at: number;
  credit_upgrade_confirmed?: boolean;
  expert_feature_confirmed?: boolean;
  sdk_access_key?: string;
  is_new_user?: boolean;
}

export interface RefreshedTokens {
  access_token: string;
  refresh_token: string;
  expires_at: number;
}

/** The channel number of this application in the sign-in requests. */
export const kSignInChannel = 1;

export type AuthApi = ReturnType<typeof createAuthApi>;

export function createAuthApi(client: ServiceClient) {
  return {
    sendOtp: (mobilePhone: string, captchaVerifyParam: string) =>
      client.apiPostJson<unknown>('/auth/otp', {
        mobile_phone: mobilePhone,
        captcha_verify_param: captchaVerifyParam,
        channel: kSignInChannel,
      }),
    createTokens: (mobilePhone: string, otp: string, referralCode: string) =>
      client.apiPostJson<TokenResponse>('/auth/tokens', {
        mobile_phone: mobilePhone,
        otp,
        ...(referralCode !== '' ? { referral_code: referralCode } : {}),
        channel: kSignInChannel,
      }),
    refreshTokens: (refreshToken: string) =>
      client.apiPostJson<RefreshedTokens>('/auth/tokens/refresh', { refresh_token: refreshToken }, null, { skipAutoLogout: true }),
    deleteTokens: (accessToken: string) => client.apiDelete<unknown>('/auth/tokens', accessToken, { skipAutoLogout: true }),
    getUser: (accessToken: string | null, timeoutMs?: number) =>
      client.apiGet<UserInfo>('/users', accessToken, timeoutMs === undefined ? {} : { timeoutMs }),
  };
}

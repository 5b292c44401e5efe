// How credits, money, service times and phone numbers read on the pricing page, the payment dialog
// and the account page's credit and bill sections.
import { kPaymentCurrentAccount } from './texts';

export interface Money {
  currency: 'CNY';
  /** Fen: a non-negative safe integer. */
  amountMinor: number;
}

export const cny = (amountMinor: number): Money => ({ currency: 'CNY', amountMinor });

const grouped = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0 });

/** Credits with digit grouping and no fraction. */
export function formatCredits(credits: number): string {
  return grouped.format(credits);
}

/** A ledger change: "+" before a positive number. */
export function formatCreditsDelta(delta: number): string {
  return (delta > 0 ? '+' : '') + formatCredits(delta);
}

/** "¥" with grouped yuan; the fen dropped when 0, one decimal for whole ten-fen, else two. */
export function formatMoney(money: Money, options: { blankAfterSign?: boolean } = {}): string {
  const fen = money.amountMinor % 100;
  const fraction = fen === 0 ? '' : fen % 10 === 0 ? `.${fen / 10}` : `.${String(fen).padStart(2, '0')}`;
  return `¥${options.blankAfterSign ? ' ' : ''}${grouped.format(Math.floor(money.amountMinor / 100))}${fraction}`;
}

/** "¥" with grouped yuan and always two decimals; a negative amount reads "-¥…". */
export function formatMoneyFixed(amountMinor: number): string {
  const abs = Math.abs(amountMinor);
  const sign = amountMinor < 0 ? '-' : '';
  return `${sign}¥${grouped.format(Math.floor(abs / 100))}.${String(abs % 100).padStart(2, '0')}`;
}

/** The first 3 digits, "****" and the last 4; "当前账号" when the number is too short to mask. */
export function maskPhone(phone: string | null | undefined): string {
  const compact = (phone ?? '').replace(/\s+/g, '');
  if (compact.length < 7) return kPaymentCurrentAccount;
  return `${compact.slice(0, 3)}****${compact.slice(-4)}`;
}

const kDottedMinute = /^(\d{4})\.(\d{2})\.(\d{2}) (\d{2}):(\d{2})$/;
const kDashedSecond = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

/**
 * The service writes Beijing times without a zone, in two forms ("2026.03.01 09:05" and
 * "2026-03-01 09:05:00"); they become ISO times at +08:00 whatever the computer's zone is. Any
 * other text is taken to be an ISO time already.
 */
export function serviceTimeToIso(text: string): string {
  const dotted = kDottedMinute.exec(text);
  if (dotted) return `${dotted[1]}-${dotted[2]}-${dotted[3]}T${dotted[4]}:${dotted[5]}:00+08:00`;
  const dashed = kDashedSecond.exec(text);
  if (dashed) return `${dashed[1]}-${dashed[2]}-${dashed[3]}T${dashed[4]}:${dashed[5]}:${dashed[6]}+08:00`;
  return text;
}

const shanghaiParts = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Asia/Shanghai',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

/**
 * A time in Beijing time: "2026-03-01 09:05" (with ":ss" when seconds are asked for); the ledger
 * and the bill write "2026.03.01   09:05". A text that is no time is shown as it is.
 */
export function formatShanghaiTime(iso: string, options: { seconds?: boolean; ledger?: boolean } = {}): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const part = (type: string) => shanghaiParts.formatToParts(date).find((p) => p.type === type)?.value ?? '';
  const separator = options.ledger ? '.' : '-';
  const day = [part('year'), part('month'), part('day')].join(separator);
  const time = `${part('hour')}:${part('minute')}` + (options.seconds ? `:${part('second')}` : '');
  return `${day}${options.ledger ? '   ' : ' '}${time}`;
}

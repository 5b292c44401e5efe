// How the account pages write numbers, money, times and phone numbers.

const kCredits = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0 });

/** Credits with digit grouping and no fraction. */
export const formatCredits = (value: number): string => kCredits.format(value);

/** A ledger change: "+" before a positive number. */
export const formatCreditChange = (delta: number): string => (delta > 0 ? '+' : '') + formatCredits(delta);

/** Money in fen as "¥" and grouped yuan: no fraction when the fen part is 0, one decimal when it
 * is a multiple of 10, else two. */
export function formatMoney(amountMinor: number): string {
  const negative = amountMinor < 0;
  const fen = Math.abs(Math.round(amountMinor));
  const yuan = kCredits.format(Math.floor(fen / 100));
  const rest = fen % 100;
  const fraction = rest === 0 ? '' : rest % 10 === 0 ? `.${rest / 10}` : `.${String(rest).padStart(2, '0')}`;
  return `${negative ? '-' : ''}¥${yuan}${fraction}`;
}

const kShanghaiParts = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Asia/Shanghai',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

export interface DateTimeStyle {
  seconds?: boolean;
  /** The ledger and bill form: "." in the date and three blanks before the time. */
  table?: boolean;
}

/** A time (ISO text or milliseconds) in the Asia/Shanghai zone; a text that is no time stays as it is. */
export function formatDateTime(value: string | number, style: DateTimeStyle = {}): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  const parts: Record<string, string> = {};
  for (const part of kShanghaiParts.formatToParts(date)) parts[part.type] = part.value;
  const separator = style.table ? '.' : '-';
  const day = [parts.year, parts.month, parts.day].join(separator);
  const time = `${parts.hour}:${parts.minute}${style.seconds ? `:${parts.second}` : ''}`;
  return `${day}${style.table ? '   ' : ' '}${time}`;
}

/** The first 3 digits, "****" and the last 4. */
export function maskPhone(phone: string): string {
  return phone.length < 7 ? phone : `${phone.slice(0, 3)}****${phone.slice(-4)}`;
}

/** A fraction used / total clamped to 0..1 (0 when the total is 0 or less), and it as a rounded percent. */
export function usageFraction(used: number, total: number): { fraction: number; percent: number } {
  const fraction = total > 0 ? Math.min(1, Math.max(0, used / total)) : 0;
  return { fraction, percent: Math.round(fraction * 100) };
}

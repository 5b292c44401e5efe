// The attachment operations of a send: which files went missing, moving staged pastes into the new
// conversation's directory, and deleting pasted files that are no longer needed.
import type { Bridge } from '../bridge';
import * as logs from '../logTexts';
import type { Attachment } from './attachment';

type Invoke = Pick<Bridge, 'invoke'>;

/** Ids of records whose file is gone; unreadable files stay, a failed check drops nothing. */
export async function findMissingAttachments(bridge: Invoke, attachments: readonly Attachment[]): Promise<Set<string>> {
  if (attachments.length === 0) return new Set();
  let statuses: unknown;
  try {
    statuses = await bridge.invoke('check_attachment_paths', { paths: attachments.map((a) => a.path) });
  } catch (error) {
    console.warn(logs.kLogAttachmentCheckFailed, error);
    return new Set();
  }
  const missing = new Set<string>();
  if (!Array.isArray(statuses)) return missing;
  const missingPaths = new Set(statuses.filter((s) => s?.status === 'missing').map((s) => s.path as string));
  for (const attachment of attachments) if (missingPaths.has(attachment.path)) missing.add(attachment.id);
  return missing;
}

export interface Promotion {
  attachments: Attachment[];
  /** Staged files replaced by their copies: deleted after a successful send. */
  obsolete: Attachment[];
  /** The copies: deleted after a failed send. */
  promoted: Attachment[];
}

export async function promoteStagedUploads(bridge: Invoke, attachments: readonly Attachment[], directory: string, sessionId: string): Promise<Promotion> {
  const target = directory.trim();
  if (target === '') return { attachments: attachments.slice(), obsolete: [], promoted: [] };
  const obsolete: Attachment[] = [];
  const promoted: Attachment[] = [];
  const next: Attachment[] = [];
  for (const attachment of attachments) {
    const staged = attachment.source === 'upload' && ((attachment.directoryPath ?? '').trim() !== target || attachment.uploadOwnerId !== sessionId);
    if (!staged) {
      next.push(attachment);
      continue;
    }
    try {
      const path = await bridge.invoke('upload_copy_file_to_directory', { directoryPath: target, filePath: attachment.path, uploadOwnerId: sessionId });
      const copy: Attachment = { ...attachment, path, directoryPath: target, uploadOwnerId: sessionId };
      // The back end reuses an identical file already at the destination; such a file belongs to
      // another record too and must survive a failed send.
      const reused = next.some((kept) => kept.path === path);
      next.push(copy);
      if (path !== attachment.path) {
        obsolete.push(attachment);
        if (!reused) promoted.push(copy);
      }
    } catch (error) {
      console.warn(logs.kLogPromoteFailed, error);
      next.push(attachment);
    }
  }
  return { attachments: next, obsolete, promoted };
}

/** Deletes the pasted files among the records; failures are only logged. */
export async function deleteUploads(bridge: Invoke, attachments: readonly Attachment[]): Promise<void> {
  await Promise.all(
    attachments
      .filter((a) => a.source === 'upload' && (a.directoryPath ?? '') !== '')
      .map(async (a) => {
        try {
          await bridge.invoke('upload_delete_file', { directoryPath: a.directoryPath as string, filePath: a.path, uploadOwnerId: a.uploadOwnerId ?? null });
        } catch (error) {
          console.warn(logs.kLogDeleteUploadFailed, error);
        }
      }),
  );
}

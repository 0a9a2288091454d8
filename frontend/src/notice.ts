// The notice line under the workflow strip.
import { byId } from './state';

export function showNotice(text: string, isError = false): void {
  const notice = byId('notice');
  // Plain text: a service sentence may quote file contents or names.
  notice.textContent = text;
  notice.hidden = text === '';
  notice.classList.toggle('error', isError);
  if (text !== '') notice.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}
